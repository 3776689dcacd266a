#include "platform/machine/machine_root_check.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/database_files/database_files.h"
#include "platform/machine/full_disk.h"
#include "platform/machine/machine_root.h"

namespace platform {

std::optional<std::string> MachineRootProblem(const std::filesystem::path& root) {
  // Relative to the working folder would be anywhere.
  if (root.empty()) return "no folder is named";
  // The registry store is the first thing every run writes; its folder stands for the root.
  const std::filesystem::path registry = root / "registry";
  std::error_code ec;
  std::filesystem::create_directories(registry, ec);
  if (ec) return "its registry folder cannot be made: " + ec.message();
  if (!std::filesystem::is_directory(registry, ec)) {
    return "its registry folder " + registry.string() + " is not a folder";
  }
  if (::access(registry.c_str(), W_OK | X_OK) != 0) {
    return "its registry folder cannot be written: " + std::string(std::strerror(errno));
  }
  // Every registry call would fail on a planted store file; said once, by name, up front.
  if (const auto refused = CheckDatabaseFiles(registry / "registry.db")) {
    return "its registry store " + refused->Text();
  }
  return std::nullopt;
}

std::optional<std::string> EmptyMachineRootSetting() {
  if (!MachineRootSetEmpty()) return std::nullopt;
  return "the machine root cannot be used: MIROLAN_ROOT is set but empty";
}

std::optional<std::string> UnusableMachineRoot() {
  if (std::optional<std::string> empty = EmptyMachineRootSetting()) return empty;
  const std::filesystem::path root = MachineRoot();
  const std::optional<std::string> problem = MachineRootProblem(root);
  if (!problem) return std::nullopt;
  return "the machine root " + root.string() + " cannot be used: " + *problem;
}

std::optional<std::string> UnwritableMachineRoot() {
  // First: on a full disk even the registry folder may not be made, for want of room.
  const std::filesystem::path root = MachineRoot();
  if (const std::optional<std::string> full = FullDiskAt(root)) {
    return "the machine root " + root.string() + " cannot be written: " + *full;
  }
  return UnusableMachineRoot();
}

}  // namespace platform
