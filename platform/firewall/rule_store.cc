/*
 * Maps rule records onto registry keys under HKLM: each rule is a subkey of kRulesKey named by a
 * random GUID text and holding six values. Every function opens its own key for the length of one
 * call, so no handle outlives a call. FindRules enumerates the subkeys and, when given a name,
 * reads each one through ReadRule to compare. Absent numbers read as the RuleData defaults and
 * absent texts as nullopt, while writing a nullopt text deletes its value.
 */
#include "platform/firewall/rule_store.h"

#include <cstdio>
#include <random>

#include "platform/base/wide.h"
#include "platform/registry/registry.h"
#include "platform/registry/scoped_key.h"

namespace platform::firewall {
namespace {

// The result is relative to HKEY_LOCAL_MACHINE, e.g. id L"{X}" gives kRulesKey + L"\\{X}".
std::wstring RuleKey(std::wstring_view id) {
  return std::wstring(kRulesKey) + L"\\" + std::wstring(id);
}

std::wstring NewRuleId() {
  std::random_device random;
  uint32_t words[4];
  for (uint32_t& word : words) word = random();
  char text[40];
  // Four random words are formatted as a version-4 GUID. The third group is forced to start with
  // 4: low bits 0xABCD give (0x0BCD)|0x4000 = 0x4BCD. The fourth group gets its top bits set to
  // 10: 0xFFFF gives 0x3FFF|0x8000 = 0xBFFF. The 38 characters plus the terminator fit in 40.
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%04X-%04X%08X}", words[0],
                words[1] >> 16, (words[1] & 0x0FFF) | 0x4000, (words[2] >> 16 & 0x3FFF) | 0x8000,
                words[2] & 0xFFFF, words[3]);
  return Utf8ToWide(text);
}

uint32_t ReadText(HKEY key, const wchar_t* name, std::optional<std::wstring>* text) {
  DWORD type = 0;
  DWORD size = 0;
  // The first query only learns the size. An absent value means no text and counts as success.
  LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
  if (status == ERROR_FILE_NOT_FOUND) {
    text->reset();
    return 0;
  }
  if (status != ERROR_SUCCESS) return status;
  std::vector<uint8_t> bytes(size);
  status = RegQueryValueExW(key, name, nullptr, &type, bytes.data(), &size);
  if (status != ERROR_SUCCESS) return status;
  if (type != REG_SZ) return ERROR_INVALID_DATA;
  std::wstring value = Utf16LeBytesToWide(bytes.data(), size);
  // Cuts at the first null, which drops the stored terminator: L"ab" stored as 6 bytes reads back
  // as L"ab".
  if (const size_t end = value.find(L'\0'); end != std::wstring::npos) value.resize(end);
  *text = std::move(value);
  return 0;
}

uint32_t ReadNumber(HKEY key, const wchar_t* name, int32_t* number) {
  DWORD type = 0;
  uint32_t value = 0;
  DWORD size = sizeof value;
  const LSTATUS status =
      RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  // *number is left untouched, so the caller's RuleData default stands.
  if (status == ERROR_FILE_NOT_FOUND) return 0;  // the default stays
  if (status != ERROR_SUCCESS) return status;
  // A value of another type, or not exactly 4 bytes, is ERROR_INVALID_DATA.
  if (type != REG_DWORD || size != sizeof value) return ERROR_INVALID_DATA;
  *number = static_cast<int32_t>(value);
  return 0;
}

uint32_t SetText(HKEY key, const wchar_t* name, const std::optional<std::wstring>& text) {
  if (!text) {
    const LSTATUS status = RegDeleteValueW(key, name);
    // Deleting a value that is already absent succeeds, so removing a text twice is harmless.
    return status == ERROR_FILE_NOT_FOUND ? 0 : status;
  }
  std::vector<uint8_t> bytes = WideToUtf16LeBytes(*text);
  // The UTF-16 terminator is appended and counted in the size: L"ab" is stored as 6 bytes.
  bytes.push_back(0);
  bytes.push_back(0);
  return RegSetValueExW(key, name, 0, REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size()));
}

uint32_t SetNumber(HKEY key, const wchar_t* name, uint32_t number) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                        sizeof number);
}

uint32_t OpenRule(std::wstring_view id, REGSAM access, ScopedKey* key) {
  // A removed rule gives ERROR_FILE_NOT_FOUND, which the stored-rule getters and setters pass up.
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, RuleKey(id).c_str(), 0, access, key->receive());
}

}  // namespace

uint32_t FindRules(std::optional<std::wstring_view> name, std::vector<std::wstring>* ids) {
  // Cleared first, so no stale ids remain from the caller.
  ids->clear();
  ScopedKey rules;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRulesKey, 0, KEY_READ, rules.receive());
  if (status == ERROR_FILE_NOT_FOUND) return 0;  // no rule was ever stored
  if (status != ERROR_SUCCESS) return status;
  for (DWORD index = 0;; ++index) {
    // 256 characters leave ample room for the 38-character GUID names. A longer key name ends the
    // search with the registry's error.
    wchar_t id[256];
    DWORD chars = 256;
    status = RegEnumKeyExW(rules.get(), index, id, &chars, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) return 0;
    if (status != ERROR_SUCCESS) return status;
    if (name) {
      RuleData rule;
      // A rule removed meanwhile, or one that cannot be read, is no match.
      if (ReadRule(std::wstring_view(id, chars), &rule) != 0 || rule.name != *name) continue;
    }
    ids->emplace_back(id, chars);
  }
}

uint32_t ReadRule(std::wstring_view id, RuleData* rule) {
  ScopedKey key;
  uint32_t status = OpenRule(id, KEY_QUERY_VALUE, &key);
  if (status != 0) return status;
  // Reads into a local copy, so *rule stays untouched unless all six values read; the first
  // failing value ends the read.
  RuleData read;
  int32_t enabled = 0;
  if ((status = ReadText(key.get(), L"Name", &read.name)) != 0 ||
      (status = ReadText(key.get(), L"ApplicationName", &read.application)) != 0 ||
      (status = ReadNumber(key.get(), L"Action", &read.action)) != 0 ||
      (status = ReadNumber(key.get(), L"Profiles", &read.profiles)) != 0 ||
      (status = ReadNumber(key.get(), L"Enabled", &enabled)) != 0 ||
      (status = ReadNumber(key.get(), L"Direction", &read.direction)) != 0) {
    return status;
  }
  // Any non-zero DWORD counts as enabled.
  read.enabled = enabled != 0;
  *rule = std::move(read);
  return 0;
}

uint32_t AddRule(const RuleData& rule, std::wstring* id) {
  const std::wstring new_id = NewRuleId();
  ScopedKey key;
  uint32_t status =
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, RuleKey(new_id).c_str(), 0, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS, key.receive(), nullptr);
  if (status != 0) return status;
  if ((status = SetText(key.get(), L"Name", rule.name)) != 0 ||
      (status = SetText(key.get(), L"ApplicationName", rule.application)) != 0 ||
      (status = SetNumber(key.get(), L"Action", static_cast<uint32_t>(rule.action))) != 0 ||
      (status = SetNumber(key.get(), L"Profiles", static_cast<uint32_t>(rule.profiles))) != 0 ||
      (status = SetNumber(key.get(), L"Enabled", rule.enabled ? 1 : 0)) != 0 ||
      (status = SetNumber(key.get(), L"Direction", static_cast<uint32_t>(rule.direction))) != 0) {
    // Deletes the whole new key, so a half-written rule never stays; *id is set only after all six
    // values were written.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, RuleKey(new_id).c_str());
    return status;
  }
  *id = new_id;
  return 0;
}

uint32_t RemoveRule(std::wstring_view id) {
  // Also removes subkeys. A missing key returns ERROR_FILE_NOT_FOUND, which Rules::Remove
  // tolerates.
  return RegDeleteTreeW(HKEY_LOCAL_MACHINE, RuleKey(id).c_str());
}

uint32_t WriteRuleText(std::wstring_view id, const wchar_t* value_name,
                       const std::optional<std::wstring>& text) {
  ScopedKey key;
  // Opening with KEY_SET_VALUE requires the key to exist, so a write to a removed rule fails
  // instead of recreating it.
  const uint32_t status = OpenRule(id, KEY_SET_VALUE, &key);
  return status != 0 ? status : SetText(key.get(), value_name, text);
}

uint32_t WriteRuleNumber(std::wstring_view id, const wchar_t* value_name, uint32_t number) {
  ScopedKey key;
  const uint32_t status = OpenRule(id, KEY_SET_VALUE, &key);
  return status != 0 ? status : SetNumber(key.get(), value_name, number);
}

}  // namespace platform::firewall
