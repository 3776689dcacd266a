// Paths split at the machine root (machine_root.h), for callers that follow no link below a
// trusted base (platform/base/no_follow_folder.h). No state beyond the machine root's setting;
// any thread.
#pragma once

#include <filesystem>
#include <utility>

namespace platform {

// `path` (absolute) as a trusted base and the part below it: below the machine root, the root
// as the system resolves it (links in the root's own path are its owner's set-up) and the rest;
// elsewhere "/" and the whole path.
std::pair<std::filesystem::path, std::filesystem::path> SplitAtMachineRoot(
    const std::filesystem::path& path);

}  // namespace platform
