/*
 * Works out the machine root from the environment on every call, and the text key made from it.
 */
#include "platform/machine/machine_root.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {
namespace {

std::filesystem::path HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // These are the fallbacks when HOME is unset or empty: the password entry's home folder, then
  // "/".
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

}  // namespace

bool MachineRootSetEmpty() {
  const char* root = std::getenv("MIROLAN_ROOT");
  return root != nullptr && *root == '\0';
}

std::filesystem::path MachineRoot() {
  // Any value is returned as is, the empty one included, so an empty setting gives the empty path.
  if (const char* root = std::getenv("MIROLAN_ROOT")) return root;
  // A relative XDG_DATA_HOME is invalid and ignored, as the XDG base-directory rules say.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
    return std::filesystem::path(data) / "mirolan";
  return HomeFolder() / ".local" / "share" / "mirolan";
}

std::string MachineRootKey() { return MachineRootKey(MachineRoot()); }

std::string MachineRootKey(const std::filesystem::path& root) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(root, ec);
  if (ec) absolute = root;
  // "/x/./y" and "/x/z/../y" both give "/x/y".
  return absolute.lexically_normal().string();
}

}  // namespace platform
