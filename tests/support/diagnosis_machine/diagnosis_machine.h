// A machine root prepared for the diagnosis package: a fresh root and temporary folder per
// object (MIROLAN_ROOT, TMPDIR, the product environment derived in them), the product's log
// folders filled with files the package must take and decoys it must leave (other letter case,
// non-version folders, links out of the product's folders, files of 50 MiB), the archive library
// where the installer writes it out, and unpacking with the tree's archive layer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "tests/support/test_util/machine_root.h"

namespace test_support {

inline constexpr char kSystemArchiveLibrary[] = "/usr/lib/p7zip/7z.so";

std::string ReadFile(const std::filesystem::path& path);
// Creates the parents; replaces the file.
void WriteFile(const std::filesystem::path& path, const std::string& content);
// A file of `size` zero bytes that takes no room on disk.
void WriteSparse(const std::filesystem::path& path, uint64_t size);
// Names of the regular files directly in `folder`.
std::set<std::string> FileNames(const std::filesystem::path& folder);

class DiagnosisMachine {
 public:
  // Reach::kEveryone: made where a child run as another user can reach it (machine_root.h).
  explicit DiagnosisMachine(Reach reach = Reach::kOwner) : machine_("mirolan-diagnosis", reach) {}
  DiagnosisMachine(const DiagnosisMachine&) = delete;
  DiagnosisMachine& operator=(const DiagnosisMachine&) = delete;

  // The object's folder (root/, tmp/ and scratch space); empty when it could not be made.
  const std::filesystem::path& dir() const { return machine_.dir(); }
  // ProductEnv::TempDir(0), the product's temporary folder.
  std::filesystem::path TempDir0() const;

  // Fills the product's folders; returns the names the package must hold, "diagnosis.log"
  // included. `with_limit_file` adds a file one byte below the limit (slow to pack).
  std::set<std::string> Prepare(bool with_limit_file = true);
  // Copies the system's archive library to ProductEnv::TempDir(2)/7za.dll.
  void InstallArchiveLibrary();
  // Unpacks `archive` into a fresh folder of dir() and returns it.
  std::filesystem::path Unpack(const std::filesystem::path& archive);

 private:
  MachineRoot machine_;
  int unpacked_ = 0;
};

}  // namespace test_support
