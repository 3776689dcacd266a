// The firewall's rule objects, as the installer reaches them through COM: the policy object
// (NetFwPolicy2 / INetFwPolicy2), its rule collection (INetFwRules) and rules (NetFwRule /
// INetFwRule), with the class and interface ids of the Windows firewall.
//
// Linux firewalls have no per-program rules, so the rules live in the registry store of the
// machine root, where tests, tools and people can see them: one key per rule below
//   HKLM\SYSTEM\CurrentControlSet\Services\SharedAccess\Parameters\FirewallPolicy\FirewallRules
// named by a GUID text, with the values "Name" and "ApplicationName" (REG_SZ; no value when the
// rule has none) and "Action", "Profiles", "Enabled", "Direction" (REG_DWORD). Nothing else
// enforces them.
//
// Objects
// - A rule made with CoCreateInstance(CLSID_NetFwRule) is a loose rule in memory (defaults:
//   no name, no application, action allow, all profiles, inbound, disabled) until
//   INetFwRules::Add stores it; from then on it is the stored rule.
// - A rule handed out by INetFwRules::Item is the stored rule: its getters read the store, its
//   setters write it at once. Once the rule was removed (by anyone) they fail with
//   HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
// - Rule names are compared exactly. Item gives the first stored rule of that name;
//   Remove removes every rule of that name and succeeds when there is none.
// - Failures of the store come back as HRESULT_FROM_WIN32 of the registry's error (a denied
//   key: E_ACCESSDENIED's 0x80070005). Getters return texts as new BSTRs the caller frees.
//
// Threads: objects are free-threaded; the store is safe across threads and processes.
#pragma once

#include <cstdint>

#include "platform/com/com.h"

namespace platform {

enum NET_FW_ACTION : int32_t { NET_FW_ACTION_BLOCK = 0, NET_FW_ACTION_ALLOW = 1 };
enum NET_FW_RULE_DIRECTION : int32_t { NET_FW_RULE_DIR_IN = 1, NET_FW_RULE_DIR_OUT = 2 };

inline constexpr int32_t NET_FW_PROFILE2_DOMAIN = 0x1;
inline constexpr int32_t NET_FW_PROFILE2_PRIVATE = 0x2;
inline constexpr int32_t NET_FW_PROFILE2_PUBLIC = 0x4;
inline constexpr int32_t NET_FW_PROFILE2_ALL = 0x7FFFFFFF;

inline constexpr CLSID CLSID_NetFwPolicy2 = {
    0xE2B3C97F, 0x6AE1, 0x41AC, {0x81, 0x7A, 0xF6, 0xF9, 0x21, 0x66, 0xD7, 0xDD}};
inline constexpr IID IID_INetFwPolicy2 = {
    0x98325047, 0xC671, 0x4174, {0x8D, 0x81, 0xDE, 0xFC, 0xD3, 0xF0, 0x31, 0x86}};
inline constexpr CLSID CLSID_NetFwRule = {
    0x2C5BC43E, 0x3369, 0x4C33, {0xAB, 0x0C, 0xBE, 0x94, 0x69, 0x67, 0x7A, 0xF4}};
inline constexpr IID IID_INetFwRule = {
    0xAF230D27, 0xBABA, 0x4E42, {0xAC, 0xED, 0xF5, 0x24, 0xF2, 0x2C, 0xFC, 0xE2}};
inline constexpr IID IID_INetFwRules = {
    0x9C4C6277, 0x5027, 0x441E, {0xAF, 0xAE, 0xCA, 0x1F, 0x54, 0x2D, 0xA0, 0x09}};

class INetFwRule : public IUnknown {
 public:
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT put_Name(BSTR name) = 0;
  virtual HRESULT get_ApplicationName(BSTR* path) = 0;  // null BSTR when the rule has none
  virtual HRESULT put_ApplicationName(BSTR path) = 0;   // null removes it
  virtual HRESULT get_Action(NET_FW_ACTION* action) = 0;
  virtual HRESULT put_Action(NET_FW_ACTION action) = 0;
  virtual HRESULT get_Profiles(int32_t* profiles) = 0;
  virtual HRESULT put_Profiles(int32_t profiles) = 0;
  virtual HRESULT get_Enabled(VARIANT_BOOL* enabled) = 0;
  virtual HRESULT put_Enabled(VARIANT_BOOL enabled) = 0;
  virtual HRESULT get_Direction(NET_FW_RULE_DIRECTION* direction) = 0;
  virtual HRESULT put_Direction(NET_FW_RULE_DIRECTION direction) = 0;

 protected:
  ~INetFwRule() = default;
};

class INetFwRules : public IUnknown {
 public:
  virtual HRESULT get_Count(int32_t* count) = 0;
  // Stores a rule made with CLSID_NetFwRule (E_INVALIDARG without a name or for another kind
  // of object).
  virtual HRESULT Add(INetFwRule* rule) = 0;
  virtual HRESULT Remove(BSTR name) = 0;
  // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when no rule has that name.
  virtual HRESULT Item(BSTR name, INetFwRule** rule) = 0;

 protected:
  ~INetFwRules() = default;
};

class INetFwPolicy2 : public IUnknown {
 public:
  virtual HRESULT get_Rules(INetFwRules** rules) = 0;

 protected:
  ~INetFwPolicy2() = default;
};

// Makes CLSID_NetFwPolicy2 and CLSID_NetFwRule creatable in this process (what installing the
// firewall's COM server does on Windows). Idempotent; any thread.
void RegisterFirewallServer();

// Test switch: while set, creating the policy object fails with E_FAIL, as when the firewall
// service is not running.
void SetFirewallServiceAvailable(bool available);

}  // namespace platform
