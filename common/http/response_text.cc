/*
 * Decodes a response body into wide text. The charset chooses between UTF-8 and the ANSI code
 * page, and the text is cut at its first zero character.
 */
#include "common/http/response_text.h"

#include <cwctype>

#include "platform/base/wide.h"
#include "platform/text/ansi_code_page.h"

namespace http {
namespace {

// Only the first prefix.size() characters are compared, so a charset such as "UTF-8;x" also counts
// as UTF-8.
bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::towlower(static_cast<wint_t>(text[i])) != std::towlower(static_cast<wint_t>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::wstring DecodeResponseText(std::string_view body, std::wstring_view charset) {
  std::wstring text = StartsWithNoCase(charset, L"utf-8") ? platform::Utf8ToWide(body)
                                                           : platform::AnsiToWide(body);
  // When the chosen decoding yields nothing for a non-empty body, the ANSI code page is tried once
  // more; an empty body stays empty.
  if (text.empty() && !body.empty()) text = platform::AnsiToWide(body);
  const size_t zero = text.find(L'\0');
  if (zero != std::wstring::npos) text.resize(zero);
  return text;
}

}  // namespace http
