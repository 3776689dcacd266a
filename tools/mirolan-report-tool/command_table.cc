// The table of mirolan-report-tool's commands and the dispatch over it.
#include <string>
#include <string_view>

#include "common/env/build_version.h"
#include "tools/mirolan-report-tool/commands.h"
#include "tools/mirolan-report-tool/dump_command.h"
#include "tools/mirolan-report-tool/frame_commands.h"
#include "tools/options/tool_options.h"

namespace report_tool {
namespace {

// Printed ahead of the commands' own usage lines, which come from the table in Commands(), with
// kExitText after them.
constexpr const char* kIntro =
    "usage: mirolan-report-tool COMMAND [ARGS...]\n"
    "Makes and reads the frames of the usage-reporting protocol and shows the request queue\n"
    "(for tests and people).\n"
    "\n"
    "  --help, --version\n";

// The exit statuses described here are kExitOk, kExitUnreadable and kExitUsage of commands.h.
constexpr const char* kExitText =
    "\n"
    "FILE may be \"-\" for standard input; frames go to standard output unless --out FILE\n"
    "(never to a terminal: a frame is binary).\n"
    "Key texts are never printed. Exit status: 0 done, 1 the input does not decode, 2 bad\n"
    "command line (a bad --app-key included) or a file that cannot be read or written (the\n"
    "cause is named).\n";

// Help goes to `out` when asked for, and to `err` when it comes with a usage error.
void PrintUsage(std::ostream& out) {
  out << kIntro;
  for (const Command& command : Commands()) out << command.usage;
  out << kExitText;
}

}  // namespace

const std::vector<Command>& Commands() {
  // A function-local static builds the table once, on first use and thread-safely, and every
  // caller gets the same vector in help-text order.
  static const std::vector<Command> commands = {
      {"encode",
       "  encode --public-key PEM --app-key KEY [--time-ms MS] [--out FILE] EVENT [PARAMS]\n"
       "                             a request frame for one event; KEY is 16 upper-case letters\n"
       "                             and digits; PARAMS is a JSON object of texts (default {});\n"
       "                             MS the packing time (default: now)\n",
       RunEncode},
      {"decode",
       "  decode --private-key PEM [FRAME]\n"
       "                             the request in a frame as one JSON line: header, package\n"
       "                             fields, events with their (escaped) parameters\n",
       RunDecode},
      {"reply",
       "  reply --private-key PEM --request FRAME [--result N] [--out FILE]\n"
       "                             the service's answer to a request frame (result default 0)\n",
       RunReply},
      {"read-reply",
       "  read-reply --private-key PEM --request FRAME [REPLY]\n"
       "                             the result in a reply to that request, as {\"result\": N}\n",
       RunReadReply},
      {"dump",
       "  dump FILE                  each row of a request-queue file (tq_<app key>_0e.db) as\n"
       "                             one JSON line, columns in table order; opened read-only\n"
       "                             (a file name, not -); 1 when it is no request queue\n",
       RunDump},
  };
  return commands;
}

// Only the first argument is looked at: none is a usage error, --help, -h and --version are
// handled only in that place, and otherwise it must equal a command name exactly.
int Run(const Args& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    PrintUsage(err);
    return kExitUsage;
  }
  const std::string_view first = args[0];
  if (first == "--help" || first == "-h") {
    PrintUsage(out);
    return kExitOk;
  }
  if (first == "--version") {
    PrintVersionLine(out, "mirolan-report-tool");
    return kExitOk;
  }
  for (const Command& command : Commands()) {
    // The command gets a copy of the arguments without its own name, and its return value becomes
    // the exit status.
    if (first == command.name) return command.run(Args(args.begin() + 1, args.end()), out, err);
  }
  // A lone "-" is not taken for an option and falls through to the unknown-command message.
  if (first.size() > 1 && first[0] == '-') {
    return tool_options::UsageError(err, "mirolan-report-tool",
                                    "unknown option '" + std::string(first) + "'", kExitUsage);
  }
  err << "mirolan-report-tool: unknown command " << first << "\n";
  PrintUsage(err);
  return kExitUsage;
}

}  // namespace report_tool
