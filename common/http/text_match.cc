#include "common/http/text_match.h"

#include <algorithm>
#include <cwctype>

// g++ 12 with the sanitizers reports a false "may be used uninitialized" deep inside the
// library's regex compiler for wide characters.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>

namespace http {
namespace {

bool EqualsNoCase(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return std::towlower(static_cast<wint_t>(x)) == std::towlower(static_cast<wint_t>(y));
         });
}

}  // namespace

bool RegexMatchAll(const std::wstring& pattern, const std::wstring& text,
                   std::vector<std::wstring>& out) {
  out.clear();
  if (pattern.empty() || text.empty()) return false;
  std::wregex expression;
  try {
    expression.assign(pattern, std::regex_constants::ECMAScript);
  } catch (const std::regex_error&) {
    return false;
  }
  try {
    for (std::wsregex_iterator it(text.begin(), text.end(), expression), end; it != end; ++it) {
      if (it->size() < 2 || !(*it)[1].matched) continue;
      std::wstring found = (*it)[1].str();
      const bool known = std::any_of(out.begin(), out.end(),
                                     [&](const std::wstring& have) { return EqualsNoCase(have, found); });
      if (!known) out.push_back(std::move(found));
    }
  } catch (const std::regex_error&) {
    // Matching ran out of its complexity budget: keep what was found.
  }
  return true;
}

std::wstring TrimWide(std::wstring_view text, std::wstring_view set) {
  const size_t first = text.find_first_not_of(set);
  if (first == std::wstring_view::npos) return std::wstring();
  const size_t last = text.find_last_not_of(set);
  return std::wstring(text.substr(first, last - first + 1));
}

}  // namespace http

#pragma GCC diagnostic pop
