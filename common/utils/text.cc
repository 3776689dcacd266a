/*
 * Text helpers: conversions between UTF-8, wide text and the ANSI code page are handed to the
 * platform layer, and ANSI to and from UTF-8 always passes through wide text. A case-insensitive
 * search and a replace-all are each written once as a template over the character type. Thin
 * overloads for narrow and wide views instantiate them.
 */
#include "common/utils/text.h"

#include "platform/base/ascii.h"
#include "platform/base/wide.h"
#include "platform/text/ansi_code_page.h"

namespace utils {
namespace {

template <typename Char>
bool ContainsNoCaseImpl(std::basic_string_view<Char> text, std::basic_string_view<Char> part) {
  // Both sides are lowered with platform::AsciiLower before the search. An empty part is found at
  // 0, so it is contained in any text, the empty one included.
  return platform::AsciiLower(text).find(platform::AsciiLower(part)) != std::basic_string<Char>::npos;
}

template <typename Char>
std::basic_string<Char> ReplaceAllImpl(std::basic_string_view<Char> text,
                                       std::basic_string_view<Char> from,
                                       std::basic_string_view<Char> to) {
  std::basic_string<Char> out;
  // An empty `from` returns the text unchanged; otherwise find would match at the same position
  // forever, because pos would never advance.
  if (from.empty()) return std::basic_string<Char>(text);
  out.reserve(text.size());
  size_t pos = 0;
  // The search resumes after each match, so matches never overlap and inserted text is never
  // rescanned. For example, "aaa" with "aa" replaced by "b" finds 0, appends "b", then finds
  // nothing from 2 and appends "a", giving "ba".
  for (size_t hit; (hit = text.find(from, pos)) != std::basic_string_view<Char>::npos;
       pos = hit + from.size()) {
    out.append(text.substr(pos, hit - pos));
    out.append(to);
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

std::wstring Utf8ToWide(std::string_view text) { return platform::Utf8ToWide(text); }
std::string WideToUtf8(std::wstring_view text) { return platform::WideToUtf8(text); }

std::string WideToAnsi(std::wstring_view text) { return platform::WideToAnsi(text); }
std::wstring AnsiToWide(std::string_view text) { return platform::AnsiToWide(text); }
std::string Utf8ToAnsi(std::string_view text) { return WideToAnsi(Utf8ToWide(text)); }
std::string AnsiToUtf8(std::string_view text) { return WideToUtf8(AnsiToWide(text)); }

bool ContainsNoCase(std::string_view text, std::string_view part) {
  return ContainsNoCaseImpl(text, part);
}
bool ContainsNoCase(std::wstring_view text, std::wstring_view part) {
  return ContainsNoCaseImpl(text, part);
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  return ReplaceAllImpl(text, from, to);
}
std::wstring ReplaceAll(std::wstring_view text, std::wstring_view from, std::wstring_view to) {
  return ReplaceAllImpl(text, from, to);
}

std::wstring ExeNamePrefix(std::wstring_view file_name) {
  // Every ".exe" is replaced, with letter case exact: "setup.exe" gives "setup_", "a.exe.exe"
  // gives "a__", and "SETUP.EXE" stays as it is.
  return ReplaceAll(file_name, L".exe", L"_");
}

}  // namespace utils
