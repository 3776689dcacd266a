#include "platform/text/ansi_code_page.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <initializer_list>

#include "platform/base/wide.h"

namespace platform {
namespace {

constexpr char kAscii[] = "ANSI_X3.4-1968";

// One iconv conversion descriptor; closed with its owner.
class Converter {
 public:
  Converter(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts all of `in`; each input unit of `unit` bytes that cannot be converted (or is an
  // invalid or truncated sequence) is replaced by `replacement`, already in the target set.
  std::string Run(std::string_view in, size_t unit, std::string_view replacement) {
    std::string out(in.size() * 2 + 16, '\0');
    size_t used = 0;
    char* src = const_cast<char*>(in.data());  // iconv's interface is not const-correct
    size_t src_left = in.size();
    bool flushing = false;
    for (;;) {
      char* dst = out.data() + used;
      size_t dst_left = out.size() - used;
      size_t r = flushing ? iconv(cd_, nullptr, nullptr, &dst, &dst_left)
                          : iconv(cd_, &src, &src_left, &dst, &dst_left);
      const int err = errno;
      used = out.size() - dst_left;
      if (r != static_cast<size_t>(-1)) {
        if (flushing) break;
        flushing = true;  // emit any shift sequence that returns a stateful set to its start
        continue;
      }
      if (err == E2BIG) {
        out.resize(out.size() * 2);
      } else if ((err == EILSEQ || err == EINVAL) && !flushing && src_left > 0) {
        const size_t skip = std::min(unit, src_left);
        src += skip;
        src_left -= skip;
        out.resize(std::max(out.size(), used + replacement.size() + 16));
        out.replace(used, replacement.size(), replacement);
        used += replacement.size();
      } else {
        break;  // nothing sensible left to do; keep what was converted
      }
    }
    out.resize(used);
    return out;
  }

 private:
  iconv_t cd_;
};

const char* FirstSet(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return nullptr;
}

// The character set of the environment's LC_CTYPE locale, asked of a private locale object so
// that the process locale (which other code relies on being "C") is left alone.
std::string QueryLocaleCodeset() {
  if (locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
    std::string name = nl_langinfo_l(CODESET, loc);
    freelocale(loc);
    if (!name.empty()) return name;
  }
  // Locale not installed (common in containers): take the character set from its name.
  if (const char* value = FirstSet({"LC_ALL", "LC_CTYPE", "LANG"})) {
    std::string_view name = value;
    const size_t dot = name.find('.');
    if (dot != std::string_view::npos) {
      std::string_view set = name.substr(dot + 1);
      set = set.substr(0, set.find('@'));
      if (!set.empty()) return std::string(set);
    }
  }
  return kAscii;
}

const std::string& LocaleCodeset() {
  static const std::string codeset = QueryLocaleCodeset();
  return codeset;
}

bool IsUtf8Name(std::string_view name) {
  std::string folded;
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    folded.push_back(c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c);
  }
  return folded == "UTF8";
}

}  // namespace

std::string AnsiCodePageName() {
  if (const char* acp = std::getenv("MIROLAN_ACP"); acp != nullptr && *acp != '\0') return acp;
  return LocaleCodeset();
}

bool AnsiCodePageIsUtf8() { return IsUtf8Name(AnsiCodePageName()); }

std::string WideToAnsi(std::wstring_view text) {
  if (text.empty()) return {};
  const std::string acp = AnsiCodePageName();
  if (!IsUtf8Name(acp)) {
    Converter converter(acp, "WCHAR_T");
    if (converter.ok()) {
      std::string_view bytes(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
      return converter.Run(bytes, sizeof(wchar_t), "?");
    }
  }
  return WideToUtf8(text);
}

std::wstring AnsiToWide(std::string_view text) {
  if (text.empty()) return {};
  const std::string acp = AnsiCodePageName();
  if (!IsUtf8Name(acp)) {
    Converter converter("WCHAR_T", acp);
    if (converter.ok()) {
      const wchar_t question = L'?';
      std::string bytes = converter.Run(
          text, 1, std::string_view(reinterpret_cast<const char*>(&question), sizeof question));
      std::wstring out(bytes.size() / sizeof(wchar_t), L'\0');
      bytes.copy(reinterpret_cast<char*>(out.data()), out.size() * sizeof(wchar_t));
      return out;
    }
  }
  return Utf8ToWide(text);
}

}  // namespace platform
