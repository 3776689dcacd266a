// Helpers shared by the process tests: a private temporary folder and the child programs.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/process/self_process.h"
#include "tests/support/test_util/temp_dir.h"

namespace proc_test {

namespace fs = std::filesystem;

using test_support::TempDir;

// Both helper programs are looked up beside the test executable, so the tests work from any
// working folder.
inline fs::path ChildProgram() { return platform::SelfExePath().parent_path() / "proc_test_child"; }
inline fs::path StoreChildProgram() {
  return platform::SelfExePath().parent_path() / "proc_test" / "MirolanStore.exe";
}

inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The inner scope closes the stream, which flushes the text before the permissions are changed.
inline void WriteFile(const fs::path& p, const std::string& text, fs::perms perms) {
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
  }
  fs::permissions(p, perms);
}

}  // namespace proc_test
