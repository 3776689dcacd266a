// The installer's firewall rule: an enabled allow rule for one program in all firewall
// profiles, added or refreshed at start-up and taken away at shut-down, through the firewall's
// COM objects (platform/firewall/firewall.h).
//
// Every operation joins the multithreaded COM apartment for its own duration: it works when
// that succeeds or when the thread already lives in a single-threaded apartment
// (RPC_E_CHANGED_MODE, the thread's apartment is then used and left as it was); on any other
// failure it does nothing. Nothing is logged or reported: a COM failure ends the operation
// quietly and the caller goes on. Every COM reference and text is released on every path.
//
// Threads: any thread; the rule store is safe across threads and processes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/com/com_ptr.h"
#include "platform/firewall/firewall.h"

namespace utils {

// Afterwards an enabled allow rule named `rule_name` exists for `program_path` in all profiles
// (when the firewall allowed it). An existing rule of that name is repointed and enabled in
// place; a rule that cannot be brought up to date is removed and made anew.
void AllowAppThroughFirewall(std::wstring_view rule_name, std::wstring_view program_path);

// Afterwards no rule named `rule_name` exists (when the firewall allowed it).
void RemoveAppFirewallRule(std::wstring_view rule_name);

// The program path of the rule named `rule_name`; nullopt when there is no such rule, it has
// no program, or the firewall could not be asked. Lets a caller remove only a rule that is its
// own.
std::optional<std::wstring> FirewallRuleProgram(std::wstring_view rule_name);

// The steps both operations are made of (the caller is inside an apartment).
// The rule collection of the firewall policy; null when the policy or its rules fail.
platform::ComPtr<platform::INetFwRules> GetFirewallRules();
// The rule of that name; null when the lookup fails (also when there is none).
platform::ComPtr<platform::INetFwRule> FindFirewallRule(platform::INetFwRules* rules,
                                                        std::wstring_view rule_name);
// Points the rule at `program_path` (when it points elsewhere or nowhere; letter case counts)
// and enables it (when disabled). False when a read or write of the rule fails.
bool UpdateFirewallRule(platform::INetFwRule* rule, std::wstring_view program_path);
// Makes a new rule (name, program, allow, all profiles, enabled) and adds it; the results of
// the property writes and of the add are not looked at.
void AddFirewallRule(platform::INetFwRules* rules, std::wstring_view rule_name,
                     std::wstring_view program_path);
// Removes the rule by name; the result is not looked at.
void RemoveFirewallRule(platform::INetFwRules* rules, std::wstring_view rule_name);

}  // namespace utils
