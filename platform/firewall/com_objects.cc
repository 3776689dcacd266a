// The firewall's COM objects over the rule store.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/win32_error.h"
#include "platform/com/com_ptr.h"
#include "platform/firewall/firewall.h"
#include "platform/firewall/rule_store.h"

namespace platform {
namespace {

// Starts true, so the policy object is creatable until a test turns it off. Only CreatePolicy
// reads it, so collections and rules already handed out keep working while it is false.
std::atomic<bool> g_service_available{true};

HRESULT FromWin32(uint32_t error) { return HRESULT_FROM_WIN32(error); }

// A null BSTR becomes nullopt ("no value"), while an empty non-null BSTR becomes an empty text.
// The two stay apart all the way to the store, where nullopt deletes the value. SysStringLen
// supplies the length, so embedded null characters are kept.
std::optional<std::wstring> TextOf(BSTR text) {
  if (text == nullptr) return std::nullopt;
  return std::wstring(text, SysStringLen(text));
}

// *out is nulled before anything else can fail. A nullopt text gives S_OK with a null BSTR, which
// is how get_ApplicationName reports a rule without an application.
HRESULT CopyOut(const std::optional<std::wstring>& text, BSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!text) return S_OK;
  *out = SysAllocStringLen(text->data(), static_cast<uint32_t>(text->size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Reference counting shared by the three classes.
template <typename Interface>
class RefCounted : public Interface {
 public:
  // refs_ starts at 1, so the creator owns the new object. The count is atomic because objects are
  // free-threaded.
  ULONG AddRef() override { return ++refs_; }
  // Returns the local `left`, since refs_ no longer exists once the object is deleted. The virtual
  // destructor lets `delete this` reach Rule, Rules or Policy.
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Protected, so the object is destroyed only through Release.
  virtual ~RefCounted() = default;
  // Answers IUnknown and `iid_self` with this object.
  HRESULT Answer(const IID& asked, const IID& iid_self, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // Any other interface id is refused, and *object stays null.
    if (!(asked == IID_IUnknown) && !(asked == iid_self)) return E_NOINTERFACE;
    AddRef();
    *object = static_cast<Interface*>(this);
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// A loose rule (no id: the properties live here) or a stored one (the id names it in the store).
class Rule final : public RefCounted<INetFwRule> {
 public:
  // Loose: id_ stays empty and the properties are RuleData's defaults until a setter changes them.
  Rule() = default;
  // Used by Item. Every getter and setter of this object goes to the store under `id`.
  explicit Rule(std::wstring id) : id_(std::move(id)) {}

  HRESULT QueryInterface(const IID& iid, void** object) override {
    return Answer(iid, IID_INetFwRule, object);
  }

  HRESULT get_Name(BSTR* name) override {
    return Get(name, [](const firewall::RuleData& d) { return d.name; });
  }
  HRESULT put_Name(BSTR name) override {
    // A null BSTR is refused, so a name cannot be removed, unlike ApplicationName.
    if (name == nullptr) return E_INVALIDARG;  // a rule always has a name once given one
    return PutText(L"Name", TextOf(name), &firewall::RuleData::name);
  }
  HRESULT get_ApplicationName(BSTR* path) override {
    return Get(path, [](const firewall::RuleData& d) { return d.application; });
  }
  HRESULT put_ApplicationName(BSTR path) override {
    return PutText(L"ApplicationName", TextOf(path), &firewall::RuleData::application);
  }
  HRESULT get_Action(NET_FW_ACTION* action) override {
    return GetNumber(action, [](const firewall::RuleData& d) { return NET_FW_ACTION(d.action); });
  }
  HRESULT put_Action(NET_FW_ACTION action) override {
    if (action != NET_FW_ACTION_ALLOW && action != NET_FW_ACTION_BLOCK) return E_INVALIDARG;
    return PutNumber(L"Action", action, [action](firewall::RuleData& d) { d.action = action; });
  }
  HRESULT get_Profiles(int32_t* profiles) override {
    return GetNumber(profiles, [](const firewall::RuleData& d) { return d.profiles; });
  }
  HRESULT put_Profiles(int32_t profiles) override {
    // Only zero is refused. Any other bits, negative ones included, are stored as their DWORD
    // pattern, e.g. NET_FW_PROFILE2_ALL as 0x7FFFFFFF.
    if (profiles == 0) return E_INVALIDARG;
    return PutNumber(L"Profiles", static_cast<uint32_t>(profiles),
                     [profiles](firewall::RuleData& d) { d.profiles = profiles; });
  }
  HRESULT get_Enabled(VARIANT_BOOL* enabled) override {
    return GetNumber(enabled, [](const firewall::RuleData& d) {
      return d.enabled ? VARIANT_TRUE : VARIANT_FALSE;
    });
  }
  HRESULT put_Enabled(VARIANT_BOOL enabled) override {
    // Any non-zero VARIANT_BOOL counts as on (VARIANT_TRUE is -1), and it is stored as 1 or 0.
    const bool on = enabled != VARIANT_FALSE;
    return PutNumber(L"Enabled", on ? 1 : 0, [on](firewall::RuleData& d) { d.enabled = on; });
  }
  HRESULT get_Direction(NET_FW_RULE_DIRECTION* direction) override {
    return GetNumber(direction, [](const firewall::RuleData& d) {
      return NET_FW_RULE_DIRECTION(d.direction);
    });
  }
  HRESULT put_Direction(NET_FW_RULE_DIRECTION direction) override {
    if (direction != NET_FW_RULE_DIR_IN && direction != NET_FW_RULE_DIR_OUT) return E_INVALIDARG;
    return PutNumber(L"Direction", direction,
                     [direction](firewall::RuleData& d) { d.direction = direction; });
  }

  // For INetFwRules::Add: the loose properties, and the id once stored.
  firewall::RuleData Snapshot() {
    std::lock_guard lock(mutex_);
    return loose_;
  }
  bool IsStored() {
    std::lock_guard lock(mutex_);
    return !id_.empty();
  }
  void SetStored(std::wstring id) {
    std::lock_guard lock(mutex_);
    id_ = std::move(id);
  }

 private:
  // A stored rule reads all six values for every getter. Once its key is gone this gives
  // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND). The lock stays held across the store read, so
  // SetStored cannot change id_ midway.
  HRESULT Read(firewall::RuleData* data) {
    std::lock_guard lock(mutex_);
    if (id_.empty()) {
      *data = loose_;
      return S_OK;
    }
    return FromWin32(firewall::ReadRule(id_, data));
  }

  // *out is nulled first, so a failed read leaves the caller a null BSTR.
  template <typename Field>
  HRESULT Get(BSTR* out, Field field) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    firewall::RuleData data;
    const HRESULT hr = Read(&data);
    return FAILED(hr) ? hr : CopyOut(field(data), out);
  }

  // On failure *out keeps whatever the caller had there.
  template <typename T, typename Field>
  HRESULT GetNumber(T* out, Field field) {
    if (out == nullptr) return E_POINTER;
    firewall::RuleData data;
    const HRESULT hr = Read(&data);
    if (SUCCEEDED(hr)) *out = field(data);
    return hr;
  }

  // A loose rule sets its member through the pointer-to-member. A stored rule writes only its one
  // registry value; loose_ is not touched.
  HRESULT PutText(const wchar_t* value_name, const std::optional<std::wstring>& text,
                  std::optional<std::wstring> firewall::RuleData::*field) {
    std::lock_guard lock(mutex_);
    if (id_.empty()) {
      loose_.*field = text;
      return S_OK;
    }
    return FromWin32(firewall::WriteRuleText(id_, value_name, text));
  }

  // `apply` puts the typed value into loose_, while `number` is the same value as it goes to the
  // store.
  template <typename Apply>
  HRESULT PutNumber(const wchar_t* value_name, uint32_t number, Apply apply) {
    std::lock_guard lock(mutex_);
    if (id_.empty()) {
      apply(loose_);
      return S_OK;
    }
    return FromWin32(firewall::WriteRuleNumber(id_, value_name, number));
  }

  std::mutex mutex_;
  std::wstring id_;           // guarded by mutex_; empty while loose
  firewall::RuleData loose_;  // guarded by mutex_; used while loose
};

class Rules final : public RefCounted<INetFwRules> {
 public:
  HRESULT QueryInterface(const IID& iid, void** object) override {
    return Answer(iid, IID_INetFwRules, object);
  }

  // Counts every key under the rules key, with no name filter, so unreadable rules count too. A
  // store that was never created gives 0.
  HRESULT get_Count(int32_t* count) override {
    if (count == nullptr) return E_POINTER;
    std::vector<std::wstring> ids;
    const uint32_t status = firewall::FindRules(std::nullopt, &ids);
    if (status != 0) return FromWin32(status);
    *count = static_cast<int32_t>(ids.size());
    return S_OK;
  }

  HRESULT Add(INetFwRule* rule) override {
    // Only our own rule objects can be stored; COM has no safe downcast, this process has.
    auto* own = dynamic_cast<Rule*>(rule);
    // An already stored rule is refused; adding it again would make a second key.
    if (own == nullptr || own->IsStored()) return E_INVALIDARG;
    const firewall::RuleData data = own->Snapshot();
    if (!data.name) return E_INVALIDARG;
    std::wstring id;
    const uint32_t status = firewall::AddRule(data, &id);
    if (status != 0) return FromWin32(status);
    // From here on, this object's getters and setters go to the new key, and loose_ is no longer
    // read. If AddRule fails, the rule stays loose and can be added again.
    own->SetStored(std::move(id));
    return S_OK;
  }

  HRESULT Remove(BSTR name) override {
    std::vector<std::wstring> ids;
    // A null BSTR looks for rules whose name is the empty text, not for rules without a name.
    uint32_t status = firewall::FindRules(std::wstring_view(name ? name : L""), &ids);
    if (status != 0) return FromWin32(status);
    for (const std::wstring& id : ids) {
      status = firewall::RemoveRule(id);
      // ERROR_FILE_NOT_FOUND means another remover deleted the key after FindRules saw it. Any
      // other failure stops at once and leaves the later matches in place.
      if (status != 0 && status != ERROR_FILE_NOT_FOUND) return FromWin32(status);
    }
    return S_OK;
  }

  HRESULT Item(BSTR name, INetFwRule** rule) override {
    if (rule == nullptr) return E_POINTER;
    *rule = nullptr;
    std::vector<std::wstring> ids;
    const uint32_t status = firewall::FindRules(std::wstring_view(name ? name : L""), &ids);
    if (status != 0) return FromWin32(status);
    if (ids.empty()) return FromWin32(ERROR_FILE_NOT_FOUND);
    *rule = new Rule(ids.front());
    return S_OK;
  }
};

class Policy final : public RefCounted<INetFwPolicy2> {
 public:
  HRESULT QueryInterface(const IID& iid, void** object) override {
    return Answer(iid, IID_INetFwPolicy2, object);
  }
  HRESULT get_Rules(INetFwRules** rules) override {
    if (rules == nullptr) return E_POINTER;
    *rules = new Rules();
    return S_OK;
  }
};

// Each factory hands out the new object through its QueryInterface and drops its own
// reference, so a refused interface leaves nothing behind.
template <typename Class>
HRESULT Create(const IID& iid, void** object) {
  // The count is 1 after new and 2 after a granted QueryInterface, then back to 1 when `made` goes
  // away. On a refusal it drops from 1 to 0.
  ComPtr<Class> made(new Class());
  return made->QueryInterface(iid, object);
}

HRESULT CreatePolicy(const IID& iid, void** object) {
  // Checked only when the policy object is created.
  if (!g_service_available.load()) return E_FAIL;
  return Create<Policy>(iid, object);
}

}  // namespace

void RegisterFirewallServer() {
  static std::once_flag once;
  // call_once keeps concurrent first calls from registering the classes twice. The rule collection
  // has no class of its own and is reached only through the policy.
  std::call_once(once, [] {
    RegisterInProcessClass(CLSID_NetFwPolicy2, &CreatePolicy);
    RegisterInProcessClass(CLSID_NetFwRule, &Create<Rule>);
  });
}

void SetFirewallServiceAvailable(bool available) { g_service_available.store(available); }

}  // namespace platform
