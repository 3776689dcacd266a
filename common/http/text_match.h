// Small wide-text helpers of the fallback transport: collecting regular-expression groups from
// response headers, and trimming.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace http {

// Runs the ECMAScript expression `pattern` (letter case as written) over the whole `text` and
// puts the first group of every match into `out` (cleared first), leaving out a text that
// already stands in `out` compared without regard to letter case. A match without a group adds
// nothing. False when the pattern or the text is empty or the pattern does not compile; else true,
// also when nothing matched.
bool RegexMatchAll(const std::wstring& pattern, const std::wstring& text,
                   std::vector<std::wstring>& out);

// `text` without the characters of `set` at either end.
std::wstring TrimWide(std::wstring_view text, std::wstring_view set);

}  // namespace http
