/*
 * Keeps one named allow rule for a program in the Windows firewall through its COM policy and rule
 * objects. Each public operation opens an OperationApartment, gets the rule collection with
 * GetFirewallRules, and looks the rule up by name with FindFirewallRule. It then updates, adds,
 * removes or reads that rule, and a failure at any step returns without a report. The apartment
 * object is declared first in each operation, so it is destroyed after every COM pointer made
 * under it.
 */
#include "common/utils/firewall.h"

namespace utils {
namespace {

using platform::ComPtr;
using platform::ScopedBstr;

// The multithreaded apartment for one operation. A thread that already joined a
// single-threaded one keeps it (RPC_E_CHANGED_MODE) and the work runs there.
class OperationApartment {
 public:
  // CoInitializeEx gives S_OK, or S_FALSE when the thread already is in the multithreaded
  // apartment, and both are successes that need a matching CoUninitialize; a single-threaded
  // thread gets RPC_E_CHANGED_MODE.
  OperationApartment()
      : result_(platform::CoInitializeEx(nullptr, platform::COINIT_MULTITHREADED)) {}
  ~OperationApartment() {
    // Only a successful join is undone; after RPC_E_CHANGED_MODE nothing was joined here, so
    // nothing is left.
    if (platform::SUCCEEDED(result_)) platform::CoUninitialize();
  }
  // A copy would call CoUninitialize a second time for a single join.
  OperationApartment(const OperationApartment&) = delete;
  OperationApartment& operator=(const OperationApartment&) = delete;

  bool usable() const {
    return platform::SUCCEEDED(result_) || result_ == platform::RPC_E_CHANGED_MODE;
  }

 private:
  platform::HRESULT result_;
};

}  // namespace

ComPtr<platform::INetFwRules> GetFirewallRules() {
  platform::RegisterFirewallServer();
  ComPtr<platform::INetFwPolicy2> policy;
  if (platform::FAILED(platform::CoCreateInstance(
          platform::CLSID_NetFwPolicy2, nullptr, platform::CLSCTX_INPROC_SERVER,
          platform::IID_INetFwPolicy2, policy.ReceiveVoid()))) {
    return {};
  }
  ComPtr<platform::INetFwRules> rules;
  // Both failures give a null pointer, which every operation takes as "the firewall could not be
  // asked" and ends.
  if (platform::FAILED(policy->get_Rules(rules.Receive()))) return {};
  return rules;
}

ComPtr<platform::INetFwRule> FindFirewallRule(platform::INetFwRules* rules,
                                              std::wstring_view rule_name) {
  ScopedBstr name(rule_name);
  ComPtr<platform::INetFwRule> rule;
  // Item fails both for an unknown name and for other errors, so callers cannot tell them apart;
  // in AllowAppThroughFirewall either case leads to a fresh add.
  if (platform::FAILED(rules->Item(name.get(), rule.Receive()))) return {};
  return rule;
}

bool UpdateFirewallRule(platform::INetFwRule* rule, std::wstring_view program_path) {
  ScopedBstr current;
  if (platform::FAILED(rule->get_ApplicationName(current.Receive()))) return false;
  // A null name means the rule has no program. The comparison is exact, so a stored "C:\App.exe"
  // against "c:\app.exe" is rewritten.
  if (current.get() == nullptr || current.view() != program_path) {
    ScopedBstr path(program_path);
    if (platform::FAILED(rule->put_ApplicationName(path.get()))) return false;
  }
  platform::VARIANT_BOOL enabled = platform::VARIANT_FALSE;
  if (platform::FAILED(rule->get_Enabled(&enabled))) return false;
  // Any value other than VARIANT_FALSE counts as enabled. A rule that already matches therefore
  // gets no write at all.
  if (enabled == platform::VARIANT_FALSE &&
      platform::FAILED(rule->put_Enabled(platform::VARIANT_TRUE))) {
    return false;
  }
  return true;
}

void AddFirewallRule(platform::INetFwRules* rules, std::wstring_view rule_name,
                     std::wstring_view program_path) {
  platform::RegisterFirewallServer();
  ComPtr<platform::INetFwRule> rule;
  if (platform::FAILED(platform::CoCreateInstance(
          platform::CLSID_NetFwRule, nullptr, platform::CLSCTX_INPROC_SERVER,
          platform::IID_INetFwRule, rule.ReceiveVoid()))) {
    return;
  }
  ScopedBstr name(rule_name);
  ScopedBstr path(program_path);
  rule->put_Name(name.get());
  rule->put_ApplicationName(path.get());
  rule->put_Action(platform::NET_FW_ACTION_ALLOW);
  rule->put_Profiles(platform::NET_FW_PROFILE2_ALL);
  rule->put_Enabled(platform::VARIANT_TRUE);
  rules->Add(rule.get());
}

void RemoveFirewallRule(platform::INetFwRules* rules, std::wstring_view rule_name) {
  ScopedBstr name(rule_name);
  rules->Remove(name.get());
}

void AllowAppThroughFirewall(std::wstring_view rule_name, std::wstring_view program_path) {
  OperationApartment apartment;
  if (!apartment.usable()) return;
  ComPtr<platform::INetFwRules> rules = GetFirewallRules();
  if (!rules) return;
  ComPtr<platform::INetFwRule> rule = FindFirewallRule(rules.get(), rule_name);
  if (rule) {
    // A rule that cannot be repointed or enabled is removed and then made anew under the same
    // name.
    if (UpdateFirewallRule(rule.get(), program_path)) return;
    RemoveFirewallRule(rules.get(), rule_name);
  }
  AddFirewallRule(rules.get(), rule_name, program_path);
}

void RemoveAppFirewallRule(std::wstring_view rule_name) {
  OperationApartment apartment;
  if (!apartment.usable()) return;
  ComPtr<platform::INetFwRules> rules = GetFirewallRules();
  if (!rules) return;
  // The lookup comes first, so Remove is called only for a rule that was found.
  if (FindFirewallRule(rules.get(), rule_name)) RemoveFirewallRule(rules.get(), rule_name);
}

std::optional<std::wstring> FirewallRuleProgram(std::wstring_view rule_name) {
  OperationApartment apartment;
  if (!apartment.usable()) return std::nullopt;
  ComPtr<platform::INetFwRules> rules = GetFirewallRules();
  if (!rules) return std::nullopt;
  ComPtr<platform::INetFwRule> rule = FindFirewallRule(rules.get(), rule_name);
  if (!rule) return std::nullopt;
  ScopedBstr program;
  // A rule with no program gives nullopt rather than an empty text.
  if (platform::FAILED(rule->get_ApplicationName(program.Receive())) || !program.get()) {
    return std::nullopt;
  }
  return std::wstring(program.view());
}

}  // namespace utils
