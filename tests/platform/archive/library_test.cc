/*
 * Tests loading the archive library through Bit7zLibrary. The renamed copy from the fixture loads,
 * reports a version and supplies create_object. A file that is not a shared object, a missing
 * file, and a real shared object without the entry points each fail with their own code and a
 * message naming the path. Libraries built with another binary interface are refused, and the
 * interface ids written in abi are compared with the ones the library itself exports.
 */
#include <dlfcn.h>

#include "archive_fixture.h"
#include "platform/archive/abi.h"
#include "platform/archive/archive.h"

namespace platform::archive {
namespace {

using archive_test::ArchiveTest;
using archive_test::WriteFile;

// Success of the constructor counts as a failure of the test; on a throw, the message must contain
// the path, and the code is returned for comparison.
int32_t LoadError(const std::filesystem::path& path) {
  try {
    Bit7zLibrary library(path);
  } catch (const BitException& e) {
    EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
    return e.code();
  }
  ADD_FAILURE() << "loaded " << path;
  return 0;
}

TEST_F(ArchiveTest, Load_RenamedCopyLoadsAndReportsItsVersion) {
  Bit7zLibrary library(lib_path_);
  EXPECT_GE(library.version(), 0x170001u);
  EXPECT_NE(library.api().create_object, nullptr);
}

TEST_F(ArchiveTest, Load_FailuresCarryTheLoaderError) {
  const auto garbage = dir_ / "garbage" / "7za.dll";
  WriteFile(garbage, std::string(4096, '\x5a'));
  const auto empty = dir_ / "empty" / "7za.dll";
  WriteFile(empty, "");
  // A real shared object that is not the archive library.
  const auto other = dir_ / "other" / "7za.dll";
  std::filesystem::create_directories(other.parent_path());
  // libz loads as a shared object but lacks the archive library's entry points, which gives a
  // different code than a file that does not load at all.
  std::filesystem::copy_file("/lib/x86_64-linux-gnu/libz.so.1", other);

  // Garbage and empty files share one code; the only difference between each pair of cases is the
  // file content, because every copy is named 7za.dll in its own folder.
  EXPECT_EQ(LoadError(garbage), abi::HresultFromWin32(193));
  EXPECT_EQ(LoadError(empty), abi::HresultFromWin32(193));
  EXPECT_EQ(LoadError(dir_ / "missing" / "7za.dll"), abi::HresultFromWin32(126));
  EXPECT_EQ(LoadError(other), abi::HresultFromWin32(127));
}

TEST_F(ArchiveTest, Load_LibraryWithAnotherBinaryInterfaceIsRefused) {
  // One whose IUnknown has a virtual destructor (vtables shifted), one too old to say.
  for (const char* foreign : {FOREIGN_DESTRUCTOR_LIB, FOREIGN_OLD_LIB}) {
    // Each foreign library, whose path comes from a build definition, gets its own folder named
    // after its stem, so both copies can be named 7za.dll.
    const auto copy = dir_ / std::filesystem::path(foreign).stem() / "7za.dll";
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(foreign, copy);
    EXPECT_EQ(LoadError(copy), abi::HresultFromWin32(1154)) << foreign;
  }
}

TEST_F(ArchiveTest, Abi_InterfaceIdsMatchTheLibrarysOwn) {
  // The library exports its interface ids; ours are written independently and must agree.
  void* handle = dlopen(lib_path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  const std::vector<std::pair<const char*, abi::GUID>> ids = {
      {"IID_IProgress", abi::IID_IProgress},
      {"IID_ISequentialInStream", abi::IID_ISequentialInStream},
      {"IID_ISequentialOutStream", abi::IID_ISequentialOutStream},
      {"IID_IInStream", abi::IID_IInStream},
      {"IID_IOutStream", abi::IID_IOutStream},
      {"IID_IStreamGetSize", abi::IID_IStreamGetSize},
      {"IID_IArchiveOpenCallback", abi::IID_IArchiveOpenCallback},
      {"IID_IArchiveExtractCallback", abi::IID_IArchiveExtractCallback},
      {"IID_IInArchive", abi::IID_IInArchive},
      {"IID_IArchiveUpdateCallback", abi::IID_IArchiveUpdateCallback},
      {"IID_IOutArchive", abi::IID_IOutArchive},
      {"IID_IUnknown", abi::IID_IUnknown},
  };
  for (const auto& [name, id] : ids) {
    const auto* exported = static_cast<const abi::GUID*>(dlsym(handle, name));
    ASSERT_NE(exported, nullptr) << name;
    EXPECT_TRUE(*exported == id) << name;
  }
  dlclose(handle);
}

}  // namespace
}  // namespace platform::archive
