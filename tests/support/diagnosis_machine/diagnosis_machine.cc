/*
 * Prepares and inspects the file tree a diagnosis-package test runs against. Prepare writes logs
 * into the folders ProductEnv derives from the machine root, next to decoys and links that point
 * at an "outside" folder. It returns the names the resulting package must hold. A test then
 * produces the package, extracts it with Unpack through the tree's archive layer, and compares
 * FileNames of the result with that set. InstallArchiveLibrary puts the system's archive library
 * where the installer would write it out.
 */
#include "tests/support/diagnosis_machine/diagnosis_machine.h"

#include <fstream>
#include <iterator>

#include "common/env/product_env.h"
#include "platform/archive/archive.h"
#include "platform/base/wide.h"

namespace test_support {

namespace fs = std::filesystem;

// A missing or unreadable file yields an empty string, not an error.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// resize_file extends the empty file with zero bytes; on file systems with sparse files no blocks
// are allocated.
void WriteSparse(const fs::path& path, uint64_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).close();
  fs::resize_file(path, size);
}

// Errors end the listing quietly, so a missing folder gives an empty set. is_regular_file follows
// links, so a link to a regular file is listed too.
std::set<std::string> FileNames(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) names.insert(it->path().filename().string());
  }
  return names;
}

fs::path DiagnosisMachine::TempDir0() const {
  return platform::PathFromWide(ProductEnv::Instance().TempDir(0));
}

std::set<std::string> DiagnosisMachine::Prepare(bool with_limit_file) {
  const ProductEnv& env = ProductEnv::Instance();
  // "outside" holds the secrets that every link points at; none of its files may appear in the
  // package.
  const fs::path outside = dir() / "outside";
  WriteFile(outside / "secret.log", "secret");
  WriteFile(outside / "logs" / "secret.log", "secret");

  // Component\x\y\logs: [setup-y]; x\logs and y\logs\logs are looked for too.
  const fs::path components = platform::PathFromWide(env.DataPath()) / "Component";
  const fs::path y_logs = components / "x" / "y" / "logs";
  WriteFile(y_logs / "a.log", "a");
  WriteFile(y_logs / "sub" / "deep.xlog", "deep");
  WriteFile(y_logs / "logcatd_1.txt", "logcat");
  WriteFile(y_logs / "tombstone_00", "tomb");
  WriteFile(y_logs / "app.LOG", "wrong case");
  WriteFile(y_logs / "readme.txt", "not a log");
  // One link goes to a file and one to a folder outside the product's tree. The expected set holds
  // neither link.log nor anything under linkdir.
  fs::create_symlink(outside / "secret.log", y_logs / "link.log");
  fs::create_directory_symlink(outside, components / "x" / "linkdir");
  // Two files of one name: the walk meets the upper one first.
  WriteFile(components / "dup" / "logs" / "same.log", "first");
  WriteFile(components / "dup" / "logs" / "z" / "same.log", "second");

  // Version folders of the store application.
  const fs::path store = platform::PathFromWide(env.ComponentFolder(1));
  WriteFile(store / "1.2.3.4" / "logs" / "store.log", "store");
  WriteFile(store / "1.2.3" / "logs" / "short.log", "no");
  WriteFile(store / "v1.2.3.4" / "logs" / "lettered.log", "no");
  fs::create_directory_symlink(outside, store / "9.9.9.9");

  WriteFile(platform::PathFromWide(env.ComponentInstallDir(2)) / "logs" / "kvex.log", "kvex");
  WriteFile(platform::PathFromWide(env.ComponentInstallDir(3)) / "logs" / "image.log", "image");
  WriteFile(platform::PathFromWide(env.DataAppDir()) / "logs" / "aow.log", "aow");

  const fs::path temp = platform::PathFromWide(env.TempDir(0));
  WriteFile(temp / "uninstall.log", "uninstall");
  // launcher.log is a link out, so unlike the real files beside it, no entry for it is expected.
  fs::create_symlink(outside / "secret.log", temp / "launcher.log");
  WriteFile(temp / "mirolan_install.log", "install");
  WriteFile(temp / "MirolanStore_dxdiag.log", "dxdiag");

  const fs::path system_temp = dir() / "tmp";
  WriteFile(system_temp / "AndroidEmulator" / "render.log", "render");
  // 52428800 bytes is 50 MiB, the limit. big.log is absent from the expected set, while near.log,
  // one byte smaller, is in it.
  WriteSparse(system_temp / "AndroidEmulator" / "big.log", 52428800);
  if (with_limit_file) WriteSparse(system_temp / "AndroidEmulator" / "near.log", 52428799);
  // A collected folder that is itself a link out.
  fs::create_directories(platform::PathFromWide(env.DataPath()) / "qlvn_data");
  // qlvn_data/log is itself a link to outside/logs, so its secret.log must stay out.
  fs::create_directory_symlink(outside / "logs",
                               platform::PathFromWide(env.DataPath()) / "qlvn_data" / "log");
  WriteFile(system_temp / "pmox_cgsdk" / "cloud.log", "cloud");
  WriteFile(system_temp / "pmox_cgsdk" / "sub" / "tombstone_01", "tomb");

  // Each name carries the bracketed tag of the folder it came from; a single "[setup-dup]same.log"
  // stands for both dup files.
  std::set<std::string> expected = {"diagnosis.log",
                                    "[setup-y]a.log",
                                    "[setup-y]deep.xlog",
                                    "[setup-y]logcatd_1.txt",
                                    "[setup-y]tombstone_00",
                                    "[setup-dup]same.log",
                                    "[mirolan-1.2.3.4]store.log",
                                    "[kvex]kvex.log",
                                    "[image]image.log",
                                    "[aow]aow.log",
                                    "[temp-uninstall]uninstall.log",
                                    "[temp-install]mirolan_install.log",
                                    "[temp-dxdiag]MirolanStore_dxdiag.log",
                                    "[render]render.log",
                                    "[cloud_sdk]cloud.log",
                                    "[cloud_sdk]tombstone_01"};
  if (with_limit_file) expected.insert("[render]near.log");
  return expected;
}

void DiagnosisMachine::InstallArchiveLibrary() {
  const fs::path target = platform::PathFromWide(ProductEnv::Instance().TempDir(2)) / "7za.dll";
  // overwrite_existing lets a second call replace the copy. Called without an error_code, a failed
  // copy throws filesystem_error.
  fs::copy_file(kSystemArchiveLibrary, target, fs::copy_options::overwrite_existing);
}

fs::path DiagnosisMachine::Unpack(const fs::path& archive) {
  // The counter gives each call its own folder, unpacked-1 and then unpacked-2, so earlier results
  // survive.
  const fs::path out = dir() / ("unpacked-" + std::to_string(++unpacked_));
  platform::archive::Bit7zLibrary library(kSystemArchiveLibrary);
  platform::archive::BitFileExtractor(library).Extract(archive, out);
  return out;
}

}  // namespace test_support
