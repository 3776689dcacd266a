/*
 * Reads a parser's error texts back by matching the same prefixes the parser writes, so these
 * constants must match the texts in cmdline.cc. Each text except "need option" is copied into the
 * summary. Undefined long or short options set the help and version flags or name the first
 * unknown option. The first invalid or missing value is rephrased in words.
 */
#include "src/global_config/cmdline_errors.h"

#include <string_view>

namespace cmdline {
namespace {

constexpr std::string_view kUndefinedLong = "undefined option: --";
constexpr std::string_view kUndefinedShort = "undefined short option: -";
constexpr std::string_view kInvalidValue = "option value is invalid: --";
constexpr std::string_view kNeedsValue = "option needs value: --";
constexpr std::string_view kNeedOption = "need option: --";

// If the text is shorter than the prefix, the comparison is unequal, so the result is false.
bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

ErrorSummary SummarizeErrors(const parser& parsed) {
  ErrorSummary summary;
  for (const std::string& error : parsed.errors()) {
    if (StartsWith(error, kNeedOption)) continue;
    summary.errors.push_back(error);
    if (StartsWith(error, kUndefinedLong)) {
      const std::string name = error.substr(kUndefinedLong.size());
      summary.help = summary.help || name == "help";
      summary.version = summary.version || name == "version";
      // --help and --version only set their flags and are never reported as unknown.
      if (summary.unknown.empty() && name != "help" && name != "version") {
        summary.unknown = "--" + name;
      }
    } else if (StartsWith(error, kUndefinedShort)) {
      const std::string name = error.substr(kUndefinedShort.size());
      // A short-option text names one character, so "-h" is the only one that counts as help.
      summary.help = summary.help || name == "h";
      if (summary.unknown.empty() && name != "h") summary.unknown = "-" + name;
    } else if (summary.refused.empty() && StartsWith(error, kInvalidValue)) {
      // "NAME=VALUE": the name holds no "=", the value may.
      const std::string given = error.substr(kInvalidValue.size());
      // With "mode=a=b", equals is 4, which gives the value "a=b" and the name "mode".
      const size_t equals = given.find('=');
      summary.refused = "invalid value '" + given.substr(equals + 1) + "' for option --" +
                        given.substr(0, equals);
    } else if (summary.refused.empty() && StartsWith(error, kNeedsValue)) {
      // Only the first refusal is kept, because each branch first checks that refused is empty.
      summary.refused = "option --" + error.substr(kNeedsValue.size()) + " needs a value";
    }
  }
  return summary;
}

}  // namespace cmdline
