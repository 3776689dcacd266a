// mirolan-report-tool's commands. Run() takes the arguments after the program name, picks the
// command from the table (command_table.cc) by its first argument, writes results to `out` and
// complaints to `err`, and returns the exit status.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace report_tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitUnreadable = 1;  // the input does not decode
inline constexpr int kExitUsage = 2;       // bad command line, or a file that cannot be read

using Args = std::vector<std::string>;

struct Command {
  const char* name;
  const char* usage;  // the command's lines of the help text
  // `args` holds what follows the command's name.
  int (*run)(const Args& args, std::ostream& out, std::ostream& err);
};

// The commands, in the order the help text lists them.
const std::vector<Command>& Commands();

int Run(const Args& args, std::ostream& out, std::ostream& err);

}  // namespace report_tool
