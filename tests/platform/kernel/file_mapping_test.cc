/*
 * Tests file mapping objects: creating one with a size and a name, mapping views of it, and
 * opening the same name from a child process driven by text commands. The tests check that a new
 * mapping is zero-filled, and that creating an existing name returns the same object with
 * ERROR_ALREADY_EXISTS and its first size. They also check that a view keeps the memory alive
 * after its handle closes, and that bad offsets, sizes and access flags fail with
 * ERROR_INVALID_PARAMETER.
 */
#include <unistd.h>

#include <cstring>
#include <thread>

#include "kernel_test_support.h"
#include "platform/base/win32_error.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/scoped_handle.h"

namespace {

using namespace platform;
using kernel_test::Child;

class FileMapping : public kernel_test::KernelTest {};

// The system page size, against which mapping sizes are checked for rounding.
size_t Page() { return size_t(sysconf(_SC_PAGESIZE)); }

TEST_F(FileMapping, NewMappingIsZeroFilledAndSharedBetweenProcesses) {
  const ScopedHandle mapping(CreateFileMappingW(10000, L"Global\\__IPC_SHM__ring"));
  ASSERT_TRUE(mapping);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  const ScopedView mapped(MapViewOfFile(mapping.get()));
  auto* view = static_cast<unsigned char*>(mapped.get());
  ASSERT_NE(view, nullptr);
  for (size_t i = 0; i < 10000; ++i) ASSERT_EQ(view[i], 0) << i;

  std::memcpy(view + 100, "hello", 5);
  Child child;
  ASSERT_EQ(child.Call("open_map Global\\__IPC_SHM__ring").value, 0);
  // In the child, handle index 0 is the mapping it just opened. The reply is the hex of the five
  // bytes copied at offset 100.
  EXPECT_EQ(child.Call("read 0 100 5").text, "68656c6c6f");
  // Nine bytes at offset 9990 end at 9999, the last byte of the 10000-byte mapping.
  EXPECT_EQ(child.Call("write 0 9990 fromchild").value, 1);
  EXPECT_EQ(std::memcmp(view + 9990, "fromchild", 9), 0);
}

TEST_F(FileMapping, CreatingAnExistingMappingKeepsItsSizeAndContents) {
  const ScopedHandle first(CreateFileMappingW(100, L"Sized"));
  ASSERT_TRUE(first);
  const ScopedView view(MapViewOfFile(first.get()));
  std::strcpy(static_cast<char*>(view.get()), "kept");
  // Asks for three pages but gets the existing 100-byte object, whose size stays one page.
  const ScopedHandle second(CreateFileMappingW(3 * Page(), L"Sized"));
  ASSERT_TRUE(second);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  const ScopedView again_view(MapViewOfFile(second.get()));
  auto* again = static_cast<char*>(again_view.get());
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(again, "kept");
  MEMORY_BASIC_INFORMATION info;
  ASSERT_EQ(VirtualQuery(again, &info, sizeof info), sizeof info);
  EXPECT_EQ(info.RegionSize, Page());  // 100 bytes, rounded to one page
  EXPECT_EQ(info.AllocationBase, again);
  // The whole page can be touched, as on Windows.
  again[Page() - 1] = 1;
  // An offset of 101 lies past the 100-byte size the mapping was first made with.
  EXPECT_EQ(MapViewOfFile(second.get(), FILE_MAP_ALL_ACCESS, 0, 101), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(FileMapping, ViewsOutliveTheirHandle) {
  HANDLE mapping = CreateFileMappingW(64, L"Global\\Outlives");
  auto* view = static_cast<char*>(MapViewOfFile(mapping));
  ASSERT_NE(view, nullptr);
  std::strcpy(view, "still here");
  // The view alone keeps the named object alive, so the child can still open it after this handle
  // closes.
  EXPECT_TRUE(CloseHandle(mapping));
  Child child;
  ASSERT_EQ(child.Call("open_map Global\\Outlives").value, 0);
  EXPECT_EQ(child.Call("read 0 0 5").text, "7374696c6c");
  EXPECT_TRUE(UnmapViewOfFile(view));
  // Once this view is unmapped and the child's handle closed, no reference is left and the name
  // stops resolving.
  EXPECT_EQ(child.Call("close 0").value, 1);
  EXPECT_EQ(OpenFileMappingW(L"Global\\Outlives"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileMapping, BadArgumentsAreRefused) {
  SetLastError(0);
  EXPECT_EQ(CreateFileMappingW(0, L"Empty"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // An empty name makes an unnamed mapping, here three allocation granules long.
  HANDLE mapping = CreateFileMappingW(3 * kAllocationGranularity, L"");
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 4096, 0), nullptr);  // misaligned
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // An offset equal to the size leaves nothing to map. Access 0 is refused as well.
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 3 * kAllocationGranularity, 0), nullptr);
  EXPECT_EQ(MapViewOfFile(mapping, 0, 0, 0), nullptr);
  // Maps the last two granules, so tail[0] is the same byte as whole[kAllocationGranularity].
  auto* tail =
      static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, kAllocationGranularity, 0));
  ASSERT_NE(tail, nullptr);
  auto* whole = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_READ));
  ASSERT_NE(whole, nullptr);
  tail[0] = 'x';
  EXPECT_EQ(whole[kAllocationGranularity], 'x');

  MEMORY_BASIC_INFORMATION info;
  // An address 5000 bytes into tail reports tail as its base, and its region ends at the end of
  // the mapping.
  ASSERT_EQ(VirtualQuery(tail + 5000, &info, sizeof info), sizeof info);
  EXPECT_EQ(info.AllocationBase, tail);
  EXPECT_EQ(static_cast<char*>(info.BaseAddress) + info.RegionSize,
            tail + 2 * kAllocationGranularity);
  int on_stack = 0;
  // VirtualQuery answers 0 for an address that lies in no mapped view, such as a stack address.
  EXPECT_EQ(VirtualQuery(&on_stack, &info, sizeof info), 0u);

  // Unmapping needs the view's base address. A second unmap of the same base fails because the
  // view is already gone.
  EXPECT_FALSE(UnmapViewOfFile(tail + 1));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(UnmapViewOfFile(tail));
  EXPECT_FALSE(UnmapViewOfFile(tail));
  EXPECT_TRUE(UnmapViewOfFile(whole));

  // A mapping handle cannot be waited on: the wait fails with ERROR_INVALID_HANDLE.
  EXPECT_EQ(WaitForSingleObject(mapping, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(mapping);
}

TEST_F(FileMapping, UnnamedMappingsAreSeparateObjects) {
  const ScopedHandle a(CreateFileMappingW(16, L""));
  const ScopedHandle b(CreateFileMappingW(16, L""));
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  const ScopedView va(MapViewOfFile(a.get()));
  const ScopedView vb(MapViewOfFile(b.get()));
  static_cast<char*>(va.get())[0] = 'a';
  // Each unnamed mapping is its own memory, so a byte written through a stays zero in b.
  EXPECT_EQ(static_cast<char*>(vb.get())[0], 0);
}

TEST_F(FileMapping, OverlargeMappingFailsAtCreation) {
  SetLastError(0);
  // 2^50 bytes is refused at creation with ERROR_NOT_ENOUGH_MEMORY, and no object named Huge is
  // left behind.
  EXPECT_EQ(CreateFileMappingW(uint64_t(1) << 50, L"Huge"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(OpenFileMappingW(L"Huge"), nullptr);
}

}  // namespace
