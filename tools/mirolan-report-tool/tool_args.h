// The command-line reading the commands share: "--name value" options in any order among the
// positional arguments, read as every tool reads them (tools/options/tool_options.h), and files
// given by path or "-" for standard input.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tools/mirolan-report-tool/commands.h"

namespace report_tool {

struct ParsedArgs {
  std::map<std::string, std::string> options;  // without the leading "--"
  std::vector<std::string> positional;
};

// Every option takes a value; one not in `known`, or one without its value, is named on `err`
// ("mirolan-report-tool: encode: unknown option '--x'; see mirolan-report-tool --help"). None on
// any complaint.
std::optional<ParsedArgs> ParseArgs(const Args& args, const std::set<std::string>& known,
                                    const char* command, std::ostream& err);

// The whole file ("-" is standard input), at most `limit` bytes; none (and a line on `err` with
// the cause) when it cannot be read or is larger.
std::optional<std::string> ReadInput(const std::string& path, size_t limit, std::ostream& err);

// Writes bytes to the file, or to `out` (the standard output) when the path is empty or "-";
// refused, with a line on `err`, when the standard output is a terminal.
bool WriteOutput(const std::string& path, const std::string& bytes, std::ostream& out,
                 std::ostream& err);

}  // namespace report_tool
