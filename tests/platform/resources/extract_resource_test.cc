/*
 * Tests utils::ExtractResourceToFile, which writes a resource of the running module to a file path
 * and returns 0 or a Win32 error code. Each test works in its own fresh temporary folder, and the
 * expected bytes are read from fixture files under MIROLAN_RESOURCE_FIXTURES. The tests cover
 * replacing an existing file, creating missing parent folders, inputs that do nothing, failure
 * codes, and replacing a library file while it is still loaded.
 */
#include "common/utils/resource_file.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/base/wide.h"
#include "platform/base/win32_error.h"

namespace {

namespace fs = std::filesystem;
using platform::GetModuleHandleW;

class ExtractResourceToFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the trailing XXXXXX in place, so the pattern has to live in a writable
    // buffer.
    std::string pattern = (fs::temp_directory_path() / "extract_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // remove_all also removes any file a failing test left behind.
  void TearDown() override { fs::remove_all(dir_); }

  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::string Fixture(const char* name) {
    return Read(fs::path(MIROLAN_RESOURCE_FIXTURES) / name);
  }
  // Entries of `dir_` other than the ones a test made: no temporary file may be left behind.
  size_t EntryCount() const {
    // Counts only the top level of dir_, which is where a leftover temporary file would sit next
    // to the target.
    return size_t(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  fs::path dir_;
};

TEST_F(ExtractResourceToFileTest, ReplacesAnExistingFile) {
  const fs::path target = dir_ / "data.txt";
  // The old file is 100000 bytes, longer than the resource, so an exact match afterwards proves
  // the old tail did not survive.
  std::ofstream(target) << std::string(100000, 'x');  // longer than the resource
  EXPECT_EQ(utils::ExtractResourceToFile(GetModuleHandleW(nullptr), 1, platform::WideFromPath(target),
                                         L"TESTDATA"),
            0u);
  EXPECT_EQ(Read(target), Fixture("hello.txt"));
  // Only data.txt itself may remain.
  EXPECT_EQ(EntryCount(), 1u);
}

TEST_F(ExtractResourceToFileTest, CreatesMissingParentFolders) {
  // Three missing levels, one with a space and one with a non-ASCII name, must all be created.
  const fs::path target = dir_ / "a" / "b c" / "安装" / "7za.dll";
  EXPECT_EQ(utils::ExtractResourceToFile(GetModuleHandleW(nullptr), L"NAMED_BLOB",
                                         platform::WideFromPath(target), 10),
            0u);
  EXPECT_EQ(Read(target), Fixture("named.bin"));
}

TEST_F(ExtractResourceToFileTest, NothingToDoGivesZeroAndNoFile) {
  const fs::path target = dir_ / "sub" / "out.bin";
  const std::wstring path = platform::WideFromPath(target);
  platform::HMODULE module = GetModuleHandleW(nullptr);
  // A resource name or type can be an integer id or a string, and ResourceName() is the null form.
  struct Case { platform::HMODULE module; platform::ResourceName name; std::wstring path; platform::ResourceName type; const char* why; };
  const Case cases[] = {
      {nullptr, 1, path, L"TESTDATA", "null module"},
      {module, platform::ResourceName(), path, L"TESTDATA", "null name"},
      {module, 1, L"", L"TESTDATA", "empty path"},
      {module, 1, path, platform::ResourceName(), "null type"},
      {module, 1, path, L"", "empty type"},
      {module, 99, path, L"TESTDATA", "missing resource"},
      {module, 103, path, L"ZIPRES", "missing type"},
      {module, 5, path, L"EMPTY", "resource of size 0"},
  };
  // Every case must return 0 without creating the target.
  for (const auto& c : cases) {
    EXPECT_EQ(utils::ExtractResourceToFile(c.module, c.name, c.path, c.type), 0u) << c.why;
    EXPECT_FALSE(fs::exists(target)) << c.why;
  }
}

TEST_F(ExtractResourceToFileTest, FailuresGiveWin32ErrorsAndLeaveNoTemporaryFile) {
  platform::HMODULE module = GetModuleHandleW(nullptr);
  // A folder in the target's place stays as it is.
  const fs::path folder = dir_ / "folder";
  fs::create_directory(folder);
  std::ofstream(folder / "keep") << "kept";
  // The folder in the target's place gives ERROR_ACCESS_DENIED, and its contents stay untouched.
  EXPECT_EQ(utils::ExtractResourceToFile(module, 1, platform::WideFromPath(folder), L"TESTDATA"),
            platform::ERROR_ACCESS_DENIED);
  EXPECT_EQ(Read(folder / "keep"), "kept");

  // A file where the parent folder should be: the path cannot exist.
  std::ofstream(dir_ / "plain") << "plain";
  EXPECT_EQ(utils::ExtractResourceToFile(module, 1, platform::WideFromPath(dir_ / "plain" / "x.bin"),
                                         L"TESTDATA"),
            platform::ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(Read(dir_ / "plain"), "plain");
  // Only "folder" and "plain" remain.
  EXPECT_EQ(EntryCount(), 2u);
}

using SumFn = uint32_t (*)();

TEST_F(ExtractResourceToFileTest, LoadedLibraryStaysIntactWhenItsFileIsReplaced) {
  platform::HMODULE module = GetModuleHandleW(nullptr);
  const fs::path lib = dir_ / "install-resources" / "7za.dll";
  const std::wstring path = platform::WideFromPath(lib);
  // Resource 103 of type CUSTOM holds a loadable library, which is written into a folder that does
  // not exist yet.
  ASSERT_EQ(utils::ExtractResourceToFile(module, 103, path, L"CUSTOM"), 0u);

  // RTLD_NOW resolves every symbol at load time, so later failures come from the file's pages, not
  // from lazy binding.
  void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto sum = reinterpret_cast<SumFn>(dlsym(handle, "mirolan_test_plugin_sum"));
  auto expected = reinterpret_cast<SumFn>(dlsym(handle, "mirolan_test_plugin_expected"));
  ASSERT_NE(sum, nullptr);
  ASSERT_NE(expected, nullptr);
  // The inode of the loaded file is kept so a later check can tell replacement apart from
  // rewriting in place.
  struct stat loaded;
  ASSERT_EQ(stat(lib.c_str(), &loaded), 0);

  // Extract again over the mapped library, first the same library, then other (shorter)
  // data: written in place, either would change or cut off pages the library has not read
  // yet, and the sum below would differ or die of SIGBUS.
  ASSERT_EQ(utils::ExtractResourceToFile(module, 103, path, L"CUSTOM"), 0u);
  ASSERT_EQ(utils::ExtractResourceToFile(module, 1, path, L"TESTDATA"), 0u);
  EXPECT_EQ(Read(lib), Fixture("hello.txt"));
  // The loaded copy still computes its expected sum even though the file on disk now holds
  // hello.txt.
  EXPECT_EQ(sum(), expected());

  struct stat replaced;
  ASSERT_EQ(stat(lib.c_str(), &replaced), 0);
  // A new inode shows that the target was replaced by a new file, so the old mapping kept its own
  // data.
  EXPECT_NE(replaced.st_ino, loaded.st_ino);
  EXPECT_EQ(dlclose(handle), 0);

  // And the library written out once more loads and works.
  ASSERT_EQ(utils::ExtractResourceToFile(module, 103, path, L"CUSTOM"), 0u);
  void* again = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(again, nullptr) << dlerror();
  auto sum2 = reinterpret_cast<SumFn>(dlsym(again, "mirolan_test_plugin_sum"));
  auto expected2 = reinterpret_cast<SumFn>(dlsym(again, "mirolan_test_plugin_expected"));
  EXPECT_EQ(sum2(), expected2());
  dlclose(again);
}

}  // namespace
