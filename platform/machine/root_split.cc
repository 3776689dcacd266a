/*
 * Splits a path at the machine root by text alone, then resolves only the root part.
 */
#include "platform/machine/root_split.h"

#include <system_error>

#include "platform/machine/machine_root.h"

namespace platform {

std::pair<std::filesystem::path, std::filesystem::path> SplitAtMachineRoot(
    const std::filesystem::path& path) {
  std::filesystem::path root = MachineRoot().lexically_normal();
  if (!root.has_filename()) root = root.parent_path();  // "/x/root/" names "/x/root"
  const std::filesystem::path below = path.lexically_normal().lexically_relative(root);
  // A leading ".." means the path is outside the root, a leading "." means it is the root itself,
  // and an empty root never splits. With root /x/root, the path /x/root/a/b gives the resolved
  // root and a/b.
  if (!root.empty() && !below.empty() && *below.begin() != ".." && *below.begin() != ".") {
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(root, ec);
    if (!ec) return {resolved, below};
  }
  return {path.root_path(), path.relative_path()};
}

}  // namespace platform
