#include "common/utils/command_line.h"

#include <fmt/format.h>

#include "common/utils/text.h"

namespace utils {

std::wstring QuoteArgument(std::string_view value) {
  if (value.empty()) return L"\"\" ";
  // Backslashes first, so that the ones escaping quotes are not doubled again.
  std::string text = ReplaceAll(ReplaceAll(value, "\\", "\\\\"), "\"", "\\\"");
  return Utf8ToWide(fmt::format("\"{}\" ", text));
}

std::wstring BuildCommandLine(const std::map<std::string, std::string>& switches) {
  std::wstring line;
  for (const auto& [key, value] : switches) {
    line += Utf8ToWide(fmt::format("--{} ", key));
    line += QuoteArgument(value);
  }
  return line;
}

}  // namespace utils
