/*
 * Implements the ASCII-only case helpers for narrow and wide text through two templates. LowerCopy
 * maps each character with the constexpr AsciiLower. StartsWithImpl compares a prefix one
 * character at a time after lowering both sides. EqualsNoCase is that prefix test with equal
 * lengths checked first.
 */
#include "platform/base/ascii.h"

namespace platform {
namespace {

template <typename Char>
std::basic_string<Char> LowerCopy(std::basic_string_view<Char> text) {
  std::basic_string<Char> out(text);
  for (Char& c : out) c = AsciiLower(c);
  return out;
}

template <typename Char>
bool StartsWithImpl(std::basic_string_view<Char> text, std::basic_string_view<Char> prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (AsciiLower(text[i]) != AsciiLower(prefix[i])) return false;
  return true;
}

}  // namespace

std::string AsciiLower(std::string_view text) { return LowerCopy(text); }
std::wstring AsciiLower(std::wstring_view text) { return LowerCopy(text); }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // With equal lengths the prefix test covers the whole text: "ABC" matches "abc", but "ab" does
  // not match "abc".
  return a.size() == b.size() && StartsWithImpl(a, b);
}
bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && StartsWithImpl(a, b);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return StartsWithImpl(text, prefix);
}
bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  return StartsWithImpl(text, prefix);
}

std::string_view Trim(std::string_view text, std::string_view blanks) {
  const size_t begin = text.find_first_not_of(blanks);
  // Empty or all-blank text gives an empty view.
  if (begin == std::string_view::npos) return {};
  const size_t end = text.find_last_not_of(blanks);
  return text.substr(begin, end - begin + 1);
}

}  // namespace platform
