// The running processes of this machine and the lookup of a process by its executable name,
// as a Toolhelp snapshot offers them on Windows.
//
// A process answers to the file name of its executable (/proc/PID/exe, readable for every
// process when this process is elevated) and to the file name of its argv[0] (the name it was
// started under, which also serves when the executable cannot be read). A script started
// through its "#!" line runs as its interpreter, so for a known interpreter (sh, bash, dash, zsh,
// ksh, python, perl, ruby, node, with or without a version suffix) the script's file name counts as
// a name too. /proc/PID/comm is never used: it is cut to 15 characters. Processes that end while
// the list is read, and zombies, are left out. A scoped lookup (ProcessScope) counts only processes
// whose program lies in a given folder and that run as given users: a program of the same name
// elsewhere is not the one asked for. No state; any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Names compare with platform::EqualsNoCase (ASCII letter case aside), as the Windows C run
// time's case-insensitive comparison does in its default locale.
#include "platform/base/ascii.h"

namespace platform {

struct ProcessInfo {
  uint32_t pid = 0;
  std::filesystem::path executable;  // empty when it could not be read
  std::vector<std::string> argv;     // empty when it could not be read
  std::optional<uid_t> user;         // the effective user; empty when it could not be read
};

// Where and as whom a process must run to count in a scoped lookup.
struct ProcessScope {
  // Its program must lie below this folder (compared with symbolic links resolved): the
  // executable, or for a known interpreter the script it runs (a relative script path is taken
  // from the process's working folder). A process whose program cannot be read never counts.
  std::filesystem::path folder;
  // It must run as one of these users (effective user id).
  std::vector<uid_t> users;
};

// All processes, in ascending pid order.
std::vector<ProcessInfo> ListProcesses();

// Whether a process with this id runs now (of any user). A zombie (ended, not yet reaped by its
// parent) does not: it holds nothing and never acts again, though its id stays taken.
bool ProcessRuns(uint32_t pid);

// The argument vector in a /proc/<pid>/cmdline file (NUL-separated); empty when unreadable.
std::vector<std::string> ReadCmdlineFile(const std::filesystem::path& file);

// The names a process answers to (see above): file names only, without folders.
std::vector<std::wstring> ProcessNames(const ProcessInfo& process);

// The lowest pid whose process answers to `name` (letter case ignored); 0 when none.
uint32_t FindProcessIdByName(std::wstring_view name);

// The lowest pid whose program is named `name` (letter case ignored) and lies in `scope`, run
// as one of its users; 0 when none. The name it was started under (argv[0]) does not count
// here: any starter can choose it.
uint32_t FindProcessIdByName(std::wstring_view name, const ProcessScope& scope);

// The lowest pid whose program (as a scoped lookup reads it) lies below `folder`, whatever its
// name and user; 0 when none (processes whose program cannot be read are not seen).
uint32_t FindProcessRunningFrom(const std::filesystem::path& folder);

}  // namespace platform
