// The command-line reading every tool shares, so that all of them check options alike:
// options may stand anywhere among the operands, as "--name VALUE" or "--name=VALUE" (a short
// name such as "-t" takes "-t VALUE"); "--" ends the options, so an operand may begin with "-"
// after it. A missing value, a value of the wrong kind or out of range, and an option the tool
// does not know are usage errors naming the option; the name of one of the tool's options is
// never taken as a value ("send Z --timeout" is missing the value of --timeout, not sending
// "--timeout"). A lone "-" is an operand (standard input, by custom).
//
// The tools word their complaints alike too, as the installer does:
//   PROGRAM: unknown option '--frob'; see PROGRAM --help
//   PROGRAM: option --timeout needs a value; see PROGRAM --help
//   PROGRAM: option --timeout needs a whole number from 0 to 4294967295, not 'x'; see ...
//   PROGRAM: option --keep needs one of a, b, c, not 'x'; see PROGRAM --help
// and exit with kUsageExit (2), unless a tool's own codes take 2 for something else and its
// documentation names another usage code (surge-get: 64).
//
// No state; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tool_options {

inline constexpr int kUsageExit = 2;

struct Option {
  enum class Kind { kFlag, kText, kNumber, kChoice };

  std::vector<std::string> names;  // "--threads", "-t"; the first names it in complaints
  Kind kind = Kind::kFlag;
  int64_t low = 0;                   // kNumber: the range it accepts
  int64_t high = 0;
  std::vector<std::string> choices;  // kChoice: the words it accepts

  static Option Flag(std::vector<std::string> names);
  static Option Text(std::vector<std::string> names);
  static Option Number(std::vector<std::string> names, int64_t low, int64_t high);
  static Option Choice(std::vector<std::string> names, std::vector<std::string> choices);
};

// One option as given, in command-line order.
struct Given {
  std::string name;   // the option's first name, whatever name was written
  std::string value;  // as written (empty for a flag)
  int64_t number = 0;  // kNumber: the value
};

struct Parsed {
  std::vector<Given> given;
  std::vector<std::string> operands;

  bool Has(std::string_view name) const { return Last(name) != nullptr; }
  // The last time the option was given (a later one overrides), or none.
  const Given* Last(std::string_view name) const;
  // Every value the option was given, in order (a repeatable option).
  std::vector<std::string> All(std::string_view name) const;
};

// Reads `args` (the words after the program's name) against the tool's `options`. Nothing, with
// `error` set to the complaint without the program's name ("unknown option '--frob'", ...),
// when a word breaks the rules above.
std::optional<Parsed> Parse(const std::vector<std::string>& args,
                            const std::vector<Option>& options, std::string& error);

// Writes "PROGRAM: MESSAGE; see PROGRAM --help\n" to `err` and returns `exit_code`.
int UsageError(std::ostream& err, std::string_view program, std::string_view message,
               int exit_code = kUsageExit);

}  // namespace tool_options
