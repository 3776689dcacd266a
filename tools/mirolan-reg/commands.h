// The commands of mirolan-reg over the registry store of $MIROLAN_ROOT. Run() takes the
// arguments after the program name, writes results to `out` and complaints to `err`, and
// returns the exit status.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace mirolan_reg {

inline constexpr int kExitOk = 0;
inline constexpr int kExitNotFound = 1;  // the key or value does not exist
inline constexpr int kExitUsage = 2;     // the command line is wrong
inline constexpr int kExitFailed = 3;    // the store refused (access denied) or failed

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace mirolan_reg
