/*
 * Turns key and value names into the folded UTF-8 form the store matches them by, and splits
 * subkey paths into key names, checking each for emptiness and length.
 */
#include "platform/registry/registry_names.h"

#include <locale.h>
#include <wctype.h>

#include "platform/base/wide.h"

namespace platform::registry_internal {
namespace {

// Created once and never freed: towupper_l may be called from any thread at any time.
locale_t FoldLocale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return locale;
}

wchar_t FoldChar(wchar_t c) {
  // Without the locale (newlocale gave null), only ASCII letters are upper-cased, so other letters
  // compare case-sensitively.
  if (locale_t locale = FoldLocale()) return static_cast<wchar_t>(towupper_l(c, locale));
  return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

}  // namespace

std::string FoldName(std::wstring_view name) {
  std::wstring folded(name);
  for (wchar_t& c : folded) c = FoldChar(c);
  return WideToUtf8(folded);
}

LSTATUS SplitSubKey(const wchar_t* path, std::vector<std::wstring>* names) {
  names->clear();
  if (path == nullptr) return ERROR_SUCCESS;
  std::wstring_view rest(path);
  // Only one trailing "\" is dropped: a path ending in two leaves an empty last name and fails
  // below.
  if (!rest.empty() && rest.back() == L'\\') rest.remove_suffix(1);
  if (rest.empty()) return ERROR_SUCCESS;
  while (true) {
    size_t cut = rest.find(L'\\');
    std::wstring_view name = rest.substr(0, cut);
    // A leading "\" or "a\\b" ends here; `names` keeps the names split before the failing one.
    if (name.empty()) return ERROR_BAD_PATHNAME;
    if (name.size() > kMaxKeyNameChars) return ERROR_INVALID_PARAMETER;
    names->emplace_back(name);
    if (cut == std::wstring_view::npos) return ERROR_SUCCESS;
    rest.remove_prefix(cut + 1);
  }
}

}  // namespace platform::registry_internal
