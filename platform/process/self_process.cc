#include "platform/process/self_process.h"

#include "platform/process/process_list.h"

#include <unistd.h>

#include <system_error>

namespace platform {
namespace {

std::filesystem::path ReadSelfExe() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  // The kernel marks a replaced or removed executable; the name it ran under is what counts.
  static constexpr std::string_view kDeleted = " (deleted)";
  std::string s = p.native();
  if (s.size() > kDeleted.size() && s.ends_with(kDeleted)) s.resize(s.size() - kDeleted.size());
  return s;
}

std::vector<std::string> ReadSelfArgv() { return ReadCmdlineFile("/proc/self/cmdline"); }

}  // namespace

const std::filesystem::path& SelfExePath() {
  static const std::filesystem::path path = ReadSelfExe();
  return path;
}

const std::vector<std::string>& SelfArgv() {
  static const std::vector<std::string> argv = ReadSelfArgv();
  return argv;
}

bool IsProcessElevated() { return geteuid() == 0; }

}  // namespace platform
