/*
 * Turns command-line key text into a KeySpec and builds paths from it: ParseKeySpec splits at the
 * first backslash, matches the hive part in short or long form in any letter case, and keeps the
 * rest with trailing backslashes trimmed; Display and Child join root_name and sub_key with
 * backslashes.
 */
#include "tools/mirolan-reg/key_spec.h"

#include "platform/base/ascii.h"
#include "platform/base/wide.h"

namespace mirolan_reg {
namespace {

using platform::EqualsNoCase;

struct Hive {
  const char* short_name;
  const char* long_name;
  platform::HKEY root;
};

}  // namespace

std::wstring KeySpec::Display() const {
  return sub_key.empty() ? root_name : root_name + L"\\" + sub_key;
}

KeySpec KeySpec::Child(std::wstring_view name) const {
  KeySpec child = *this;
  child.sub_key = sub_key.empty() ? std::wstring(name) : sub_key + L"\\" + std::wstring(name);
  return child;
}

std::optional<KeySpec> ParseKeySpec(std::string_view text) {
  const Hive hives[] = {
      {"HKLM", "HKEY_LOCAL_MACHINE", platform::HKEY_LOCAL_MACHINE},
      {"HKCU", "HKEY_CURRENT_USER", platform::HKEY_CURRENT_USER},
      {"HKCR", "HKEY_CLASSES_ROOT", platform::HKEY_CLASSES_ROOT},
      {"HKU", "HKEY_USERS", platform::HKEY_USERS},
  };
  // For "hklm\Software\" cut is 4, hive_name is "hklm" and rest becomes "Software"; for "HKU"
  // alone cut is npos, rest stays empty and the spec names the hive itself.
  const size_t cut = text.find('\\');
  const std::string_view hive_name = text.substr(0, cut);
  std::string_view rest = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
  while (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
  for (const Hive& hive : hives) {
    // root_name is always the long form, even when the short one was typed.
    if (EqualsNoCase(hive_name, hive.short_name) || EqualsNoCase(hive_name, hive.long_name))
      return KeySpec{hive.root, platform::Utf8ToWide(hive.long_name), platform::Utf8ToWide(rest)};
  }
  return std::nullopt;
}

}  // namespace mirolan_reg
