#include "tools/mirolan-report-tool/tool_args.h"

#include <unistd.h>

#include <fstream>
#include <iostream>
#include <iterator>

namespace report_tool {

std::optional<ParsedArgs> ParseArgs(const Args& args, const std::set<std::string>& known,
                                    const char* command, std::ostream& err) {
  ParsedArgs parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      const std::string name = arg.substr(2);
      if (known.count(name) == 0) {
        err << "mirolan-report-tool " << command << ": unknown option " << arg << "\n";
        return std::nullopt;
      }
      if (i + 1 == args.size()) {
        err << "mirolan-report-tool " << command << ": " << arg << " needs a value\n";
        return std::nullopt;
      }
      parsed.options[name] = args[++i];
    } else {
      parsed.positional.push_back(arg);
    }
  }
  return parsed;
}

std::optional<std::string> ReadInput(const std::string& path, size_t limit, std::ostream& err) {
  std::ifstream file;
  std::istream* in = &std::cin;
  if (path != "-") {
    file.open(path, std::ios::binary);
    if (!file) {
      err << "mirolan-report-tool: cannot read " << path << "\n";
      return std::nullopt;
    }
    in = &file;
  }
  std::string bytes(limit + 1, '\0');
  in->read(bytes.data(), static_cast<std::streamsize>(limit + 1));
  if (in->bad()) {
    err << "mirolan-report-tool: cannot read " << path << "\n";
    return std::nullopt;
  }
  if (static_cast<size_t>(in->gcount()) > limit) {
    err << "mirolan-report-tool: " << path << " is larger than " << limit << " bytes\n";
    return std::nullopt;
  }
  bytes.resize(static_cast<size_t>(in->gcount()));
  return bytes;
}

bool WriteOutput(const std::string& path, const std::string& bytes, std::ostream& out,
                 std::ostream& err) {
  if (path.empty() || path == "-") {
    // A frame is binary: on a terminal it would only garble the screen.
    if (::isatty(STDOUT_FILENO) == 1) {
      err << "mirolan-report-tool: the frame is binary and the standard output is a terminal; "
             "write it to a file with --out FILE or into a pipe\n";
      return false;
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file.flush()) {
    err << "mirolan-report-tool: cannot write " << path << "\n";
    return false;
  }
  return true;
}

}  // namespace report_tool
