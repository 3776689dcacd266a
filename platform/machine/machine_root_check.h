// Whether the machine root can hold this machine's state. Everything the installer and its tools
// keep lives there (registry store, drive C:, known folders, the names of kernel objects); a root
// that cannot be made or written would otherwise surface much later as the failure of whatever
// step first touched it (the component-info request, a registry write, a probe that reads 0
// bytes free), far from its cause. The installer and the tools that make a machine check it
// before anything else. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// Exit code of a run whose machine root cannot be used (sysexits' "cannot create"); nothing
// was done.
inline constexpr int kUnusableRootExitCode = 73;

// Makes the root's registry folder when missing; nullopt when the root can be used, else the
// cause in words ("its registry folder cannot be made: Permission denied", "its registry store
// ROOT/registry/registry.db-journal refused (not a regular file)": a link or anything but a
// regular file at the store or its side files, see platform/database_files).
std::optional<std::string> MachineRootProblem(const std::filesystem::path& root);

// MachineRootProblem of MachineRoot() as a sentence for a complaint: "the machine root ROOT
// cannot be used: CAUSE"; nullopt when the root can be used. A MIROLAN_ROOT that is set but
// empty gives EmptyMachineRootSetting's sentence, and nothing is made.
std::optional<std::string> UnusableMachineRoot();

// "the machine root cannot be used: MIROLAN_ROOT is set but empty" when it is (see
// machine_root.h), else nullopt. Touches no folder, so tools that only read a root (and must
// not make one) check this alone.
std::optional<std::string> EmptyMachineRootSetting();

// UnusableMachineRoot for a run that writes into the root (the installer, mirolan-probe,
// mirolan-config): a root on a full disk (full_disk.h) cannot be written either, "the machine
// root ROOT cannot be written: the disk holding ROOT is full: ...". Tools that only read or
// tidy (a dump, a sweep) use UnusableMachineRoot.
std::optional<std::string> UnwritableMachineRoot();

}  // namespace platform
