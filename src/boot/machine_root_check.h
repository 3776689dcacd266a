// Whether the machine root can hold this machine's state. Everything the installer keeps lives
// there (registry store, drive C:, known folders); a root that cannot be made or written would
// otherwise surface much later as the failure of whatever step first touched it (the
// component-info request, a registry write), far from its cause. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace mirolan {

// Exit code of a run whose machine root cannot be used (sysexits' "cannot create"); nothing
// was done.
inline constexpr int kUnusableRootExitCode = 73;

// Makes the root's registry folder when missing; nullopt when the root can be used, else the
// cause in words ("its registry folder cannot be made: Permission denied", "its registry store
// ROOT/registry/registry.db-journal refused (not a regular file)": a link or anything but a
// regular file at the store or its side files, see platform/database_files).
std::optional<std::string> MachineRootProblem(const std::filesystem::path& root);

}  // namespace mirolan
