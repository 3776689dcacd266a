// Windows command-line text: splitting a line into arguments exactly as the shell's
// CommandLineToArgvW does, and quoting arguments so that they split back unchanged.
//
// Child programs here receive a real argv, so every Windows-style parameter string that the
// installer builds for a child goes through SplitArguments before the start. Pure functions:
// no state, any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Splits a whole command line, whose first argument is the program name. The program name
// follows its own rules: when it starts with a double quote it runs to the next double quote
// (backslashes are plain characters there), else to the first blank or tab; the next argument
// may follow a closing quote without a blank. The other arguments follow the rules of
// SplitArguments. An empty line gives one argument: this program's own
// full path, as Windows gives the module path.
std::vector<std::wstring> SplitCommandLine(std::wstring_view line);

// Splits parameters (a command line without the program name). Arguments are separated by
// blanks and tabs outside double quotes; 2n backslashes before a double quote give n
// backslashes and the quote opens or closes a quoted part; 2n+1 backslashes before a double
// quote give n backslashes and a literal quote; other backslashes are literal. Inside a quoted
// part two double quotes give a literal quote and close the part; in general every third quote
// of a run of quotes is literal. "" gives an empty argument.
std::vector<std::wstring> SplitArguments(std::wstring_view parameters);

// Quotes one argument so that SplitArguments gives it back unchanged: unchanged when it is not
// empty and holds no blank, tab, line break or double quote, else in double quotes with the
// backslashes before a quote (and before the closing quote) doubled and each quote escaped.
std::wstring QuoteArgument(std::wstring_view argument);

// The arguments quoted and joined with one blank.
std::wstring JoinArguments(const std::vector<std::wstring>& arguments);

// A whole command line: the program name (in double quotes when it is empty or holds a blank
// or tab; a program name cannot hold a double quote, which is dropped) and the arguments.
std::wstring JoinCommandLine(std::wstring_view program, const std::vector<std::wstring>& arguments);

}  // namespace platform
