#include "platform/machine/machine_root.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace platform {
namespace {

std::filesystem::path HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

}  // namespace

std::filesystem::path MachineRoot() {
  if (const char* root = std::getenv("MIROLAN_ROOT"); root && *root) return root;
  // A relative XDG_DATA_HOME is invalid and ignored, as the XDG base-directory rules say.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
    return std::filesystem::path(data) / "mirolan";
  return HomeFolder() / ".local" / "share" / "mirolan";
}

std::pair<std::filesystem::path, std::filesystem::path> SplitAtMachineRoot(
    const std::filesystem::path& path) {
  std::filesystem::path root = MachineRoot().lexically_normal();
  if (!root.has_filename()) root = root.parent_path();  // "/x/root/" names "/x/root"
  const std::filesystem::path below = path.lexically_normal().lexically_relative(root);
  if (!root.empty() && !below.empty() && *below.begin() != ".." && *below.begin() != ".") {
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(root, ec);
    if (!ec) return {resolved, below};
  }
  return {path.root_path(), path.relative_path()};
}

}  // namespace platform
