/*
 * Checks AllowAppThroughFirewall, RemoveAppFirewallRule and FirewallRuleProgram against the
 * platform firewall rule store, reading rules back through the firewall functions rather than the
 * helpers under test. Allowing must leave exactly one enabled allow rule for all profiles under a
 * name, updating an existing rule in place and replacing a rule whose data cannot be read. When
 * the service is down or the store refuses writes, the helpers return without changing the stored
 * rules. The helpers must also leave the calling thread's COM apartment state as they found it.
 */
#include "common/utils/firewall.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/base/wide.h"
#include "platform/firewall/rule_store.h"
#include "platform/registry/registry.h"
#include "platform/registry/scoped_key.h"
#include "tests/platform/registry/temp_root.h"

namespace {

using namespace platform;

// Rule name and program path shared by the tests; comparisons of the program are exact, letter
// case included.
constexpr wchar_t kName[] = L"Mirolan Installer";
constexpr wchar_t kProgram[] = L"/opt/Mirolan/MirolanInstaller.exe";

class FirewallRuleTest : public ::testing::Test {
 protected:
  // Each rule stored under kName, read straight from the store.
  std::vector<std::pair<std::wstring, firewall::RuleData>> Stored() {
    // FindRules fills ids with every rule stored under kName; EXPECT does not stop the helper, so
    // it still returns whatever ids holds.
    std::vector<std::wstring> ids;
    EXPECT_EQ(firewall::FindRules(std::wstring_view(kName), &ids), 0u);
    std::vector<std::pair<std::wstring, firewall::RuleData>> rules;
    for (const std::wstring& id : ids) {
      firewall::RuleData rule;
      EXPECT_EQ(firewall::ReadRule(id, &rule), 0u);
      rules.emplace_back(id, rule);
    }
    return rules;
  }

  std::wstring StoreRule(const firewall::RuleData& rule) {
    std::wstring id;
    EXPECT_EQ(firewall::AddRule(rule, &id), 0u);
    return id;
  }

  // ASSERT here returns only from this helper, and the calling test goes on to its next line.
  void ExpectOneAllowRule(const std::wstring& program) {
    const auto rules = Stored();
    ASSERT_EQ(rules.size(), 1u);
    const firewall::RuleData& rule = rules[0].second;
    EXPECT_EQ(rule.application, program);
    EXPECT_TRUE(rule.enabled);
    EXPECT_EQ(rule.action, NET_FW_ACTION_ALLOW);
    EXPECT_EQ(rule.profiles, NET_FW_PROFILE2_ALL);
  }

  mirolan_test::TempMachineRoot root_;
};

TEST_F(FirewallRuleTest, AllowAddsAnEnabledAllowRuleForAllProfiles) {
  // A rule the helper adds gets all profiles, while a rule updated in place keeps its profiles.
  utils::AllowAppThroughFirewall(kName, kProgram);
  ExpectOneAllowRule(kProgram);
  EXPECT_EQ(utils::FirewallRuleProgram(kName), std::wstring(kProgram));
}

TEST_F(FirewallRuleTest, AllowTwiceLeavesOneRule) {
  utils::AllowAppThroughFirewall(kName, kProgram);
  // The second call finds the rule by name and updates it instead of adding another.
  utils::AllowAppThroughFirewall(kName, kProgram);
  ExpectOneAllowRule(kProgram);
}

TEST_F(FirewallRuleTest, ExistingRuleIsBroughtUpToDateInPlace) {
  struct Case {
    const char* what;
    std::optional<std::wstring> program;
    bool enabled;
  };
  // Every case, including a program that differs only in letter case or is absent, must end with
  // the same rule id rewritten to kProgram and enabled.
  const Case cases[] = {
      {"another program", L"/elsewhere/MirolanInstaller.exe", true},
      {"letter case differs", L"/opt/mirolan/MirolanInstaller.exe", true},
      {"no program", std::nullopt, true},
      {"disabled, right program", kProgram, false},
      {"disabled, another program", L"/old", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    firewall::RuleData old;
    old.name = kName;
    old.application = c.program;
    old.enabled = c.enabled;
    old.profiles = NET_FW_PROFILE2_PRIVATE;  // not touched by an update
    const std::wstring id = StoreRule(old);

    utils::AllowAppThroughFirewall(kName, kProgram);

    const auto rules = Stored();
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].first, id) << "the same rule, not a new one";
    EXPECT_EQ(rules[0].second.application, std::wstring(kProgram));
    EXPECT_TRUE(rules[0].second.enabled);
    EXPECT_EQ(rules[0].second.profiles, NET_FW_PROFILE2_PRIVATE);
    // Removing the rule makes each case start from an empty store.
    utils::RemoveAppFirewallRule(kName);
  }
}

TEST_F(FirewallRuleTest, RuleThatCannotBeReadIsReplaced) {
  firewall::RuleData old;
  old.name = kName;
  const std::wstring id = StoreRule(old);
  // A program value of the wrong type makes the rule's program unreadable.
  const std::wstring key = std::wstring(firewall::kRulesKey) + L"\\" + id;
  ScopedKey handle;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, handle.receive()), 0);
  const DWORD junk = 7;
  // ApplicationName is set to a REG_DWORD, a type the rule reader cannot use as text.
  ASSERT_EQ(RegSetValueExW(handle.get(), L"ApplicationName", 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&junk), sizeof junk),
            0);
  // The key is closed before the helper runs.
  handle.reset();

  utils::AllowAppThroughFirewall(kName, kProgram);

  ExpectOneAllowRule(kProgram);
  EXPECT_NE(Stored()[0].first, id) << "removed and made anew";
}

TEST_F(FirewallRuleTest, RemoveTakesTheRuleAwayAndIgnoresAMissingOne) {
  utils::AllowAppThroughFirewall(kName, kProgram);
  // A second name shows that removal only touches rules with the given name.
  utils::AllowAppThroughFirewall(L"Another", kProgram);
  utils::RemoveAppFirewallRule(kName);
  EXPECT_TRUE(Stored().empty());
  EXPECT_EQ(utils::FirewallRuleProgram(kName), std::nullopt);
  // Removing a name with no rule is a no-op and must not disturb other names.
  utils::RemoveAppFirewallRule(kName);  // nothing there: nothing happens
  EXPECT_EQ(utils::FirewallRuleProgram(L"Another"), std::wstring(kProgram));
}

TEST_F(FirewallRuleTest, FailuresEndQuietly) {
  // The service is down: nothing is added.
  SetFirewallServiceAvailable(false);
  utils::AllowAppThroughFirewall(kName, kProgram);
  SetFirewallServiceAvailable(true);
  EXPECT_TRUE(Stored().empty());

  // The store refuses writes: neither the add nor a remove changes anything.
  utils::AllowAppThroughFirewall(kName, L"/before");
  // Writes under the rules key stay refused until the second RegDenyWrites call turns them back
  // on.
  ASSERT_EQ(RegDenyWrites(HKEY_LOCAL_MACHINE, firewall::kRulesKey, true), 0);
  utils::AllowAppThroughFirewall(kName, kProgram);
  utils::RemoveAppFirewallRule(kName);
  ASSERT_EQ(RegDenyWrites(HKEY_LOCAL_MACHINE, firewall::kRulesKey, false), 0);
  // The rule still names /before, so neither the update nor the remove took effect.
  ExpectOneAllowRule(L"/before");
}

TEST_F(FirewallRuleTest, WorksInsideASingleThreadedApartmentAndLeavesIt) {
  // Runs on a thread of its own so the apartment entered here does not touch the test thread.
  std::thread([this] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    utils::AllowAppThroughFirewall(kName, kProgram);
    ExpectOneAllowRule(kProgram);
    utils::RemoveAppFirewallRule(kName);
    EXPECT_TRUE(Stored().empty());
    // Still the same single-threaded apartment, entered once.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
    // COM counts initializations, so S_OK after one CoUninitialize shows the helpers left no extra
    // initialization behind.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK) << "left after one call";
    CoUninitialize();
  }).join();
}

TEST_F(FirewallRuleTest, OperationsLeaveAFreshThreadOutsideAnyApartment) {
  // The thread never calls CoInitializeEx before the helpers, so S_OK afterwards shows they left
  // it uninitialized; S_FALSE or RPC_E_CHANGED_MODE would mean they had not.
  std::thread([] {
    utils::AllowAppThroughFirewall(kName, kProgram);
    utils::RemoveAppFirewallRule(kName);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    CoUninitialize();
  }).join();
}

}  // namespace
