/*
 * Tests the firewall COM objects against a registry held in a temporary machine root. SetUp
 * registers the in-process firewall server, creates a policy object and takes its rule collection,
 * and each test drives rule objects through that collection and checks what lands under the rules
 * key. A rule made by CoCreateInstance is loose until Add. After Add it is a live view of its own
 * GUID key, so later changes through it reach the store, and once the rule is removed its calls
 * fail with file-not-found. TearDown releases the collection and the policy before CoUninitialize,
 * so no interface outlives COM on the thread.
 */
#include "platform/firewall/firewall.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/base/wide.h"
#include "platform/com/com_ptr.h"
#include "platform/firewall/rule_store.h"
#include "platform/registry/registry.h"
#include "platform/registry/scoped_key.h"
#include "tests/platform/registry/temp_root.h"

namespace {

using namespace platform;

class FirewallObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registration comes before the CoCreateInstance calls below so they can find the server.
    RegisterFirewallServer();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_NetFwPolicy2, nullptr, CLSCTX_INPROC_SERVER,
                               IID_INetFwPolicy2, policy_.ReceiveVoid()),
              S_OK);
    ASSERT_EQ(policy_->get_Rules(rules_.Receive()), S_OK);
  }
  void TearDown() override {
    rules_.Reset();
    policy_.Reset();
    CoUninitialize();
  }

  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
  // void. A null name or program leaves that property unset, which the defaults and no-name tests
  // rely on.
  ComPtr<INetFwRule> NewRule(const wchar_t* name, const wchar_t* program) {
    ComPtr<INetFwRule> rule;
    EXPECT_EQ(CoCreateInstance(CLSID_NetFwRule, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwRule,
                               rule.ReceiveVoid()),
              S_OK);
    if (name) {
      EXPECT_EQ(rule->put_Name(ScopedBstr(name).get()), S_OK);
    }
    if (program) {
      EXPECT_EQ(rule->put_ApplicationName(ScopedBstr(program).get()), S_OK);
    }
    return rule;
  }

  int32_t Count() {
    // Starting at -1 makes a failed get_Count show up as an impossible count rather than a
    // plausible zero.
    int32_t count = -1;
    EXPECT_EQ(rules_->get_Count(&count), S_OK);
    return count;
  }

  // Declared before the COM pointers, so it is destroyed after them.
  mirolan_test::TempMachineRoot root_;
  ComPtr<INetFwPolicy2> policy_;
  ComPtr<INetFwRules> rules_;
};

TEST_F(FirewallObjectsTest, LooseRuleHasTheFirewallDefaults) {
  ComPtr<INetFwRule> rule = NewRule(nullptr, nullptr);
  ScopedBstr name, program;
  EXPECT_EQ(rule->get_Name(name.Receive()), S_OK);
  EXPECT_EQ(name.get(), nullptr);
  EXPECT_EQ(rule->get_ApplicationName(program.Receive()), S_OK);
  EXPECT_EQ(program.get(), nullptr);
  NET_FW_ACTION action{};
  int32_t profiles = 0;
  VARIANT_BOOL enabled = VARIANT_TRUE;
  NET_FW_RULE_DIRECTION direction{};
  EXPECT_EQ(rule->get_Action(&action), S_OK);
  EXPECT_EQ(rule->get_Profiles(&profiles), S_OK);
  EXPECT_EQ(rule->get_Enabled(&enabled), S_OK);
  EXPECT_EQ(rule->get_Direction(&direction), S_OK);
  EXPECT_EQ(action, NET_FW_ACTION_ALLOW);
  EXPECT_EQ(profiles, NET_FW_PROFILE2_ALL);
  // A loose rule allows, covers every profile and is inbound, but starts disabled.
  EXPECT_EQ(enabled, VARIANT_FALSE);
  EXPECT_EQ(direction, NET_FW_RULE_DIR_IN);
  EXPECT_EQ(Count(), 0) << "nothing is stored before Add";
}

TEST_F(FirewallObjectsTest, AddStoresTheRuleInTheRegistryLayout) {
  ComPtr<INetFwRule> rule = NewRule(L"Mirolan Installer", L"/opt/x/MirolanInstaller.exe");
  ASSERT_EQ(rule->put_Enabled(VARIANT_TRUE), S_OK);
  ASSERT_EQ(rules_->Add(rule.get()), S_OK);
  EXPECT_EQ(Count(), 1);

  std::vector<std::wstring> ids;
  ASSERT_EQ(firewall::FindRules(std::wstring_view(L"Mirolan Installer"), &ids), 0u);
  ASSERT_EQ(ids.size(), 1u);
  // 38 characters is a braced GUID: 32 hex digits, 4 hyphens and 2 braces.
  EXPECT_EQ(ids[0].size(), 38u) << "one GUID key per rule";
  ScopedKey key;
  const std::wstring path = std::wstring(firewall::kRulesKey) + L"\\" + ids[0];
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.receive()),
            ERROR_SUCCESS);
  // size starts at sizeof enabled (4 bytes), so the query writes at most one DWORD.
  DWORD type = 0, enabled = 0, size = sizeof enabled;
  EXPECT_EQ(RegQueryValueExW(key.get(), L"Enabled", nullptr, &type,
                             reinterpret_cast<BYTE*>(&enabled), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(enabled, 1u);
  // A null data pointer asks only for the type and size of the value.
  EXPECT_EQ(RegQueryValueExW(key.get(), L"ApplicationName", nullptr, &type, nullptr, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  key.reset();

  // The added object is the stored rule now: a change through it reaches the store.
  ASSERT_EQ(rule->put_Enabled(VARIANT_FALSE), S_OK);
  firewall::RuleData stored;
  ASSERT_EQ(firewall::ReadRule(ids[0], &stored), 0u);
  EXPECT_FALSE(stored.enabled);
  // The same object, already stored, is refused on a second Add instead of making a duplicate.
  EXPECT_EQ(rules_->Add(rule.get()), E_INVALIDARG) << "a stored rule is not added twice";
}

TEST_F(FirewallObjectsTest, AddRefusesARuleWithoutName) {
  ComPtr<INetFwRule> rule = NewRule(nullptr, L"/x");
  EXPECT_EQ(rules_->Add(rule.get()), E_INVALIDARG);
  EXPECT_EQ(rules_->Add(nullptr), E_INVALIDARG);
  // Clearing the name is refused as well, so a rule cannot lose the name that Add requires.
  EXPECT_EQ(rule->put_Name(nullptr), E_INVALIDARG);
  EXPECT_EQ(Count(), 0);
}

TEST_F(FirewallObjectsTest, ItemIsALiveViewThatFailsOnceTheRuleIsGone) {
  ASSERT_EQ(rules_->Add(NewRule(L"r", L"/a").get()), S_OK);
  ComPtr<INetFwRule> found;
  ASSERT_EQ(rules_->Item(ScopedBstr(L"r").get(), found.Receive()), S_OK);
  ASSERT_EQ(found->put_ApplicationName(ScopedBstr(L"/b").get()), S_OK);

  ComPtr<INetFwRule> again;
  ASSERT_EQ(rules_->Item(ScopedBstr(L"r").get(), again.Receive()), S_OK);
  ScopedBstr program;
  ASSERT_EQ(again->get_ApplicationName(program.Receive()), S_OK);
  EXPECT_EQ(program.view(), L"/b");

  ASSERT_EQ(rules_->Remove(ScopedBstr(L"r").get()), S_OK);
  // The Win32 not-found code wrapped as an HRESULT is what every call on a removed rule returns.
  const HRESULT gone = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(found->get_ApplicationName(program.Receive()), gone);
  EXPECT_EQ(found->put_Enabled(VARIANT_TRUE), gone);
  ComPtr<INetFwRule> missing;
  EXPECT_EQ(rules_->Item(ScopedBstr(L"r").get(), missing.Receive()), gone);
  // A failed Item leaves its out pointer null.
  EXPECT_FALSE(missing);
}

TEST_F(FirewallObjectsTest, NamesCompareExactlyAndRemoveTakesEveryRuleOfTheName) {
  ASSERT_EQ(rules_->Add(NewRule(L"twice", L"/a").get()), S_OK);
  ASSERT_EQ(rules_->Add(NewRule(L"twice", L"/b").get()), S_OK);
  ASSERT_EQ(rules_->Add(NewRule(L"Twice", L"/c").get()), S_OK);
  EXPECT_EQ(Count(), 3);
  // Names compare exactly: "twice" removes both of its rules (3 to 1) and leaves "Twice".
  EXPECT_EQ(rules_->Remove(ScopedBstr(L"twice").get()), S_OK);
  EXPECT_EQ(Count(), 1);
  ComPtr<INetFwRule> left;
  ASSERT_EQ(rules_->Item(ScopedBstr(L"Twice").get(), left.Receive()), S_OK);
  // Removing a name that matches nothing still succeeds.
  EXPECT_EQ(rules_->Remove(ScopedBstr(L"no such rule").get()), S_OK);
  EXPECT_EQ(Count(), 1);
}

TEST_F(FirewallObjectsTest, DeniedStoreFailsWithTheRegistrysError) {
  // Denying writes on the rules key makes Add return the registry's ERROR_ACCESS_DENIED as an
  // HRESULT.
  ASSERT_EQ(RegDenyWrites(HKEY_LOCAL_MACHINE, firewall::kRulesKey, true), ERROR_SUCCESS);
  EXPECT_EQ(rules_->Add(NewRule(L"r", L"/a").get()), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Count(), 0) << "a failed add leaves nothing behind";
}

TEST_F(FirewallObjectsTest, UnavailableServiceRefusesThePolicy) {
  SetFirewallServiceAvailable(false);
  ComPtr<INetFwPolicy2> policy;
  EXPECT_EQ(CoCreateInstance(CLSID_NetFwPolicy2, nullptr, CLSCTX_INPROC_SERVER,
                             IID_INetFwPolicy2, policy.ReceiveVoid()),
            E_FAIL);
  // The service is switched back on right away so later tests find it available.
  SetFirewallServiceAvailable(true);
  EXPECT_FALSE(policy);
}

TEST_F(FirewallObjectsTest, ThreadsAddingAtOnceKeepEveryRule) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread initializes COM itself. The inner block releases its ComPtrs before
    // CoUninitialize.
    threads.emplace_back([i] {
      ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
      {
        ComPtr<INetFwPolicy2> policy;
        ComPtr<INetFwRules> rules;
        ComPtr<INetFwRule> rule;
        ASSERT_EQ(CoCreateInstance(CLSID_NetFwPolicy2, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_INetFwPolicy2, policy.ReceiveVoid()),
                  S_OK);
        ASSERT_EQ(policy->get_Rules(rules.Receive()), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_NetFwRule, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_INetFwRule, rule.ReceiveVoid()),
                  S_OK);
        const std::wstring name = L"rule " + std::to_wstring(i);
        ASSERT_EQ(rule->put_Name(ScopedBstr(name).get()), S_OK);
        ASSERT_EQ(rules->Add(rule.get()), S_OK);
      }
      CoUninitialize();
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Eight threads with distinct names ("rule 0" to "rule 7") must leave exactly eight rules.
  EXPECT_EQ(Count(), kThreads);
}

}  // namespace
