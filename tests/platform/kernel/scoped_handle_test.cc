// The owners of kernel handles and mapped views, on real objects of this process.
#include "platform/kernel/scoped_handle.h"

#include <utility>

#include "kernel_test_support.h"
#include "platform/base/win32_error.h"

namespace {

using namespace platform;

// Owners adds nothing to KernelTest; it only gives these tests a shared fixture name.
class Owners : public kernel_test::KernelTest {};

// A named mutex counts as existing while OpenMutexW finds it; the temporary ScopedHandle closes
// that extra handle at once, so the check keeps nothing alive.
bool MutexExists(std::wstring_view name) { return bool(ScopedHandle(OpenMutexW(name))); }

TEST_F(Owners, ScopedHandle_ClosesOnceWhenItGoes) {
  HANDLE raw = nullptr;
  {
    const ScopedHandle mutex(CreateMutexW(false, L"Global\\Owned"));
    ASSERT_TRUE(mutex);
    raw = mutex.get();
    EXPECT_TRUE(MutexExists(L"Global\\Owned"));
  }
  // Once the owner's scope has ended the name no longer opens, so its handle was the last one;
  // closing the old raw value again must fail with ERROR_INVALID_HANDLE, which shows it was closed
  // exactly once.
  EXPECT_FALSE(MutexExists(L"Global\\Owned"));
  EXPECT_FALSE(CloseHandle(raw));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Owners, ScopedHandle_MovesHandOverAndAssignmentClosesWhatWasHeld) {
  ScopedHandle first(CreateMutexW(false, L"First"));
  ScopedHandle second(CreateMutexW(false, L"Second"));
  const HANDLE first_raw = first.get();
  ScopedHandle moved(std::move(first));
  EXPECT_FALSE(first);
  EXPECT_EQ(moved.get(), first_raw);

  // Move-assignment closes the mutex that moved held and takes second's handle, so "First"
  // disappears while "Second" lives on in moved.
  moved = std::move(second);
  EXPECT_FALSE(second);
  EXPECT_FALSE(MutexExists(L"First"));
  EXPECT_TRUE(MutexExists(L"Second"));
}

TEST_F(Owners, ScopedHandle_ResetClosesAndTakesOverReleaseLetsGo) {
  ScopedHandle owner(CreateMutexW(false, L"Old"));
  owner.reset(CreateMutexW(false, L"New"));
  EXPECT_FALSE(MutexExists(L"Old"));
  EXPECT_TRUE(MutexExists(L"New"));

  const HANDLE released = owner.release();
  EXPECT_FALSE(owner);
  // Releasing an empty owner gives nullptr, not the handle handed out before.
  EXPECT_EQ(owner.release(), nullptr);
  EXPECT_TRUE(MutexExists(L"New"));
  EXPECT_TRUE(CloseHandle(released));  // the caller's to close now
  EXPECT_FALSE(MutexExists(L"New"));

  owner.reset();
  owner.reset();  // an empty owner closes nothing
  EXPECT_FALSE(owner);
}

// Closing sets no last error, so the error of a Create* can still be read after an owner went.
TEST_F(Owners, ScopedHandle_ClosingLeavesTheLastErrorAlone) {
  const ScopedHandle first(CreateMutexW(false, L"Twice"));
  {
    const ScopedHandle second(CreateMutexW(false, L"Twice"));
    ASSERT_TRUE(second);
  }
  // The second CreateMutexW found "Twice" already made by first and set ERROR_ALREADY_EXISTS;
  // closing that handle at the end of its scope must leave the value in place.
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  { const ScopedHandle empty; }
  // Destroying an owner that holds nothing leaves the last error alone as well.
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
}

TEST_F(Owners, ScopedView_UnmapsOnceAndOutlivesItsHandle) {
  void* base = nullptr;
  {
    ScopedView view;
    {
      const ScopedHandle mapping(CreateFileMappingW(4096, L"Global\\Viewed"));
      ASSERT_TRUE(mapping);
      view.reset(MapViewOfFile(mapping.get()));
      ASSERT_TRUE(view);
    }
    // The mapping handle is already closed here, yet the view is still writable and the name still
    // opens, so the view alone keeps the mapping object alive.
    base = view.get();
    static_cast<char*>(base)[0] = 'x';
    const ScopedHandle reopened(OpenFileMappingW(L"Global\\Viewed"));  // the view kept it
    ASSERT_TRUE(reopened);
    const ScopedView second(MapViewOfFile(reopened.get(), FILE_MAP_READ));
    EXPECT_EQ(static_cast<const char*>(second.get())[0], 'x');
  }
  MEMORY_BASIC_INFORMATION info;
  // With both views gone, VirtualQuery answers 0 for base and a second unmap fails, so the view
  // was unmapped exactly once; with no view and no handle left, the name no longer opens.
  EXPECT_EQ(VirtualQuery(base, &info, sizeof info), 0u);  // no longer a view
  EXPECT_FALSE(UnmapViewOfFile(base));
  EXPECT_EQ(OpenFileMappingW(L"Global\\Viewed"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(Owners, ScopedView_ReleaseLeavesTheViewMapped) {
  const ScopedHandle mapping(CreateFileMappingW(4096, L""));
  ASSERT_TRUE(mapping);
  ScopedView view(MapViewOfFile(mapping.get()));
  ScopedView moved(std::move(view));
  EXPECT_FALSE(view);
  // release hands out the address without unmapping it, so VirtualQuery still fills a whole record
  // and the test must unmap the view itself.
  void* base = moved.release();
  ASSERT_NE(base, nullptr);
  MEMORY_BASIC_INFORMATION info;
  EXPECT_EQ(VirtualQuery(base, &info, sizeof info), sizeof info);
  EXPECT_TRUE(UnmapViewOfFile(base));
}

}  // namespace
