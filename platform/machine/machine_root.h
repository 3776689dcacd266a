// The machine root: the one folder that holds everything Windows keeps machine- or user-wide
// (registry store, drive C:, known folders). $MIROLAN_ROOT, else $XDG_DATA_HOME/mirolan (only
// an absolute XDG_DATA_HOME counts), else ~/.local/share/mirolan. Read on every call, so a test can point a process at a fresh root.
#pragma once

#include <filesystem>
#include <utility>

namespace platform {

std::filesystem::path MachineRoot();

// `path` (absolute) as a trusted base and the part below it, for callers that follow no link
// below the base (no_follow_folder.h): below the machine root, the root as the system resolves
// it (links in the root's own path are its owner's set-up) and the rest; elsewhere "/" and the
// whole path.
std::pair<std::filesystem::path, std::filesystem::path> SplitAtMachineRoot(
    const std::filesystem::path& path);

}  // namespace platform
