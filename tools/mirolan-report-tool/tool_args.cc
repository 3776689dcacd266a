/*
 * Reads one command's arguments and moves whole files in and out for the commands. ParseArgs turns
 * every known name into a text option for tool_options::Parse, so each option needs a value. It
 * then keys the options by their bare names. ReadInput and WriteOutput write the path and the
 * cause to err when they fail, so the caller only returns its status.
 */
#include "tools/mirolan-report-tool/tool_args.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/file_contents.h"
#include "tools/options/tool_options.h"

namespace report_tool {

std::optional<ParsedArgs> ParseArgs(const Args& args, const std::set<std::string>& known,
                                    const char* command, std::ostream& err) {
  std::vector<tool_options::Option> options;
  for (const std::string& name : known) options.push_back(tool_options::Option::Text({"--" + name}));
  std::string error;
  const std::optional<tool_options::Parsed> read = tool_options::Parse(args, options, error);
  if (!read) {
    tool_options::UsageError(err, "mirolan-report-tool", std::string(command) + ": " + error);
    return std::nullopt;
  }
  ParsedArgs parsed;
  for (const tool_options::Given& given : read->given) {
    // A given option's name is its first name, "--name", so substr(2) keys the map by the bare
    // name. A repeated option keeps its last value, since map assignment overwrites.
    parsed.options[given.name.substr(2)] = given.value;
  }
  parsed.positional = read->operands;
  return parsed;
}

std::optional<std::string> ReadInput(const std::string& path, size_t limit, std::ostream& err) {
  std::string cause;
  std::optional<std::string> bytes = platform::ReadInputUpTo(path, limit, &cause);
  if (!bytes) {
    err << "mirolan-report-tool: cannot read " << (path == "-" ? "the standard input" : path)
        << ": " << cause << "\n";
  }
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
  // O_TRUNC replaces an existing file's contents; the mode 0644 applies only when the file is
  // created.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // failed is used as an errno value: it comes from open when that failed, else from WriteAll,
  // where 0 means written.
  int failed = fd < 0 ? errno : platform::WriteAll(fd, bytes);
  // A close failure counts only when the write succeeded, so the first cause found is the one
  // reported.
  if (fd >= 0 && ::close(fd) != 0 && failed == 0) failed = errno;
  if (failed != 0) {
    err << "mirolan-report-tool: cannot write " << path << ": "
        << (failed == EISDIR ? "it is a folder" : std::strerror(failed)) << "\n";
    return false;
  }
  return true;
}

}  // namespace report_tool
