// The machine root: the one folder that holds everything Windows keeps machine- or user-wide
// (registry store, drive C:, known folders). $MIROLAN_ROOT, else $XDG_DATA_HOME/mirolan (only
// an absolute XDG_DATA_HOME counts), else ~/.local/share/mirolan. Read on every call, so a test
// can point a process at a fresh root.
//
// A MIROLAN_ROOT that is set but empty names no root: it is most likely a variable that was
// meant to hold one ("MIROLAN_ROOT=$UNSET_VAR"), so it is not taken for "unset" (which would
// put a machine under the home folder). MachineRoot() is then the empty path, which no caller
// may use: the installer and the tools refuse to run (machine_root_check.h).
#pragma once

#include <filesystem>
#include <string>

namespace platform {

std::filesystem::path MachineRoot();

// True when MIROLAN_ROOT is set to the empty text (MachineRoot() is then empty).
bool MachineRootSetEmpty();

// The root as the names of kernel objects are made from it (absolute, normal form): two texts
// that name one folder the same way give one key. Only the text counts; the folder is not read.
std::string MachineRootKey();
// The same for a root given by its path (what MachineRootKey() gives with MIROLAN_ROOT=root).
std::string MachineRootKey(const std::filesystem::path& root);

}  // namespace platform
