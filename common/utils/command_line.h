// Command lines of child processes, in the quoting that the Windows argument rules read back
// (platform/process splits them the same way). Pure functions; any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace utils {

// One value as a quoted argument followed by a blank: every backslash doubled, then every
// double quote escaped with a backslash, the whole in double quotes. "" for an empty value.
// C:\a b -> "C:\\a b" ;  say "hi" -> "say \"hi\"" .
std::wstring QuoteArgument(std::string_view value);

// "--key " followed by QuoteArgument(value) for every entry in ascending key order; every
// switch carries a quoted value and the line ends with a blank. An empty map gives "".
// {"from": "1002", "silent": ""} -> --from "1002" --silent "" .
std::wstring BuildCommandLine(const std::map<std::string, std::string>& switches);

}  // namespace utils
