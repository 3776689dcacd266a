// The registry side of the firewall rules (see firewall.h for the layout). Every function is
// one or a few registry calls and returns a Win32 error number (0 on success).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::firewall {

inline constexpr wchar_t kRulesKey[] =
    L"SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\"
    L"FirewallRules";

struct RuleData {
  std::optional<std::wstring> name;
  std::optional<std::wstring> application;
  int32_t action = 1;              // NET_FW_ACTION_ALLOW
  int32_t profiles = 0x7FFFFFFF;   // NET_FW_PROFILE2_ALL
  bool enabled = false;
  int32_t direction = 1;           // NET_FW_RULE_DIR_IN
};

// Keys of the stored rules named `name` (every rule without a name given), in key order.
uint32_t FindRules(std::optional<std::wstring_view> name, std::vector<std::wstring>* ids);
uint32_t ReadRule(std::wstring_view id, RuleData* rule);
// Stores a new rule under a new GUID key; on failure nothing of it stays.
uint32_t AddRule(const RuleData& rule, std::wstring* id);
uint32_t RemoveRule(std::wstring_view id);

// One property of a stored rule; ERROR_FILE_NOT_FOUND when the rule is gone. A text without
// value deletes the value.
uint32_t WriteRuleText(std::wstring_view id, const wchar_t* value_name,
                       const std::optional<std::wstring>& text);
uint32_t WriteRuleNumber(std::wstring_view id, const wchar_t* value_name, uint32_t number);

}  // namespace platform::firewall
