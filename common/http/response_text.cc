#include "common/http/response_text.h"

#include <cerrno>
#include <cstdlib>
#include <cwctype>
#include <memory>

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include "platform/base/wide.h"

namespace http {
namespace {

std::string AnsiCodePage() {
  const char* forced = std::getenv("MIROLAN_ACP");
  if (forced != nullptr && *forced != '\0') return forced;
  // The locale the environment selects, read without touching the process locale.
  locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return "UTF-8";
  std::string name = ::nl_langinfo_l(CODESET, locale);
  ::freelocale(locale);
  return name.empty() ? std::string("UTF-8") : name;
}

struct IconvCloser {
  void operator()(void* cd) const { ::iconv_close(static_cast<iconv_t>(cd)); }
};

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

std::wstring AnsiBytesToWide(std::string_view bytes) {
  iconv_t raw = ::iconv_open("UTF-32LE", AnsiCodePage().c_str());
  if (raw == reinterpret_cast<iconv_t>(-1)) return platform::Utf8ToWide(bytes);
  std::unique_ptr<void, IconvCloser> cd(raw);
  std::wstring out;
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char buffer[4096];
  while (in_left > 0) {
    char* out_ptr = buffer;
    size_t out_left = sizeof(buffer);
    const size_t rc = ::iconv(raw, &in, &in_left, &out_ptr, &out_left);
    const size_t produced = sizeof(buffer) - out_left;
    for (size_t i = 0; i + 4 <= produced; i += 4) {
      const auto* b = reinterpret_cast<const unsigned char*>(buffer + i);
      out.push_back(static_cast<wchar_t>(b[0] | (b[1] << 8) | (b[2] << 16) |
                                         (static_cast<uint32_t>(b[3]) << 24)));
    }
    if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
      // An invalid or truncated sequence: one replacement character per offending byte.
      out.push_back(L'\uFFFD');
      ++in;
      --in_left;
    }
  }
  return out;
}

std::wstring DecodeResponseText(std::string_view body, std::wstring_view charset) {
  std::wstring text = StartsWithNoCase(charset, L"utf-8") ? platform::Utf8ToWide(body)
                                                           : AnsiBytesToWide(body);
  if (text.empty() && !body.empty()) text = AnsiBytesToWide(body);
  const size_t zero = text.find(L'\0');
  if (zero != std::wstring::npos) text.resize(zero);
  return text;
}

}  // namespace http
