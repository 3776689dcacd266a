// The machine root: the one folder that holds everything Windows keeps machine- or user-wide
// (registry store, drive C:, known folders). $MIROLAN_ROOT, else $XDG_DATA_HOME/mirolan (only
// an absolute XDG_DATA_HOME counts), else ~/.local/share/mirolan. Read on every call, so a test can point a process at a fresh root.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

std::filesystem::path MachineRoot();

// The root as the names of kernel objects are made from it (absolute, normal form): two texts
// that name one folder the same way give one key. Only the text counts; the folder is not read.
std::string MachineRootKey();
// The same for a root given by its path (what MachineRootKey() gives with MIROLAN_ROOT=root).
std::string MachineRootKey(const std::filesystem::path& root);

}  // namespace platform
