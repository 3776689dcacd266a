// The commands of mirolan-ipc over the shared-memory channels of $MIROLAN_ROOT. Run() takes the
// arguments after the program name, writes results to `out` and complaints to `err`, and
// returns the exit status.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace mirolan_ipc {

inline constexpr int kExitOk = 0;
inline constexpr int kExitNothing = 1;  // nobody received the message, or none came in time
inline constexpr int kExitUsage = 2;    // the command line is wrong
inline constexpr int kExitFailed = 3;   // the channel could not be opened
inline constexpr int kExitSignalBase = 128;  // plus the signal that ended listen
// The machine root cannot be used: platform::kUnusableRootExitCode (73), as for the installer.

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace mirolan_ipc
