// The machine root: the one folder that holds everything Windows keeps machine- or user-wide
// (registry store, drive C:, known folders). $MIROLAN_ROOT, else $XDG_DATA_HOME/mirolan (only
// an absolute XDG_DATA_HOME counts), else ~/.local/share/mirolan. Read on every call, so a test can point a process at a fresh root.
#pragma once

#include <filesystem>

namespace platform {

std::filesystem::path MachineRoot();

}  // namespace platform
