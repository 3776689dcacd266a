// The Win32 calls: handle table, argument rules and access checks; the store does the rest.
#include "platform/registry/registry.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "platform/machine/machine_root.h"
#include "platform/registry/registry_names.h"
#include "platform/registry/registry_store.h"

namespace platform {
namespace {

using registry_internal::KeyPath;
using registry_internal::Store;
using registry_internal::StoreError;
using registry_internal::Transaction;
using Mode = Transaction::Mode;

// Every bit set, so a predefined key passes any `needed` mask in Call.
constexpr REGSAM kAllRights = 0xFFFFFFFF;

// What a handle issued by AddHandle stands for: the store file, the key's id in that store, and
// the rights asked for when it was opened, which Call checks against each later call's needs.
struct OpenKey {
  std::filesystem::path file;
  int64_t id = 0;
  REGSAM access = 0;
};

// Where a call starts: a key of a store, plus the names below it that a predefined handle
// stands for (HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\SOFTWARE\Classes).
struct Target {
  std::filesystem::path file;
  int64_t base = 0;
  std::vector<std::wstring> prefix;
  REGSAM access = 0;
  // Set only for the four predefined handle values; Call then skips the check that the base key
  // still exists.
  bool predefined = false;
};

class Registry {
 public:
  static Registry& Get() {
    // Never destroyed: other objects' static destructors may still close keys.
    static Registry* registry = new Registry;
    return *registry;
  }

  std::mutex& mutex() { return mutex_; }

  // Caller holds mutex().
  LSTATUS Resolve(HKEY key, Target* target) {
    // The four predefined values get a Target built here and are never stored in handles_; any
    // other value must be a handle AddHandle returned and RegCloseKey has not removed.
    const auto value = reinterpret_cast<uintptr_t>(key);
    if (value >= 0x80000000 && value <= 0x80000003) {
      target->file = MachineRoot() / "registry" / "registry.db";
      target->access = kAllRights;
      target->predefined = true;
      target->prefix.clear();
      switch (value) {
        // The one predefined key with a prefix: its calls start at the local-machine base and walk
        // SOFTWARE then Classes before the caller's subkey names.
        case 0x80000000:
          target->base = registry_internal::kLocalMachineId;
          target->prefix = {L"SOFTWARE", L"Classes"};
          break;
        case 0x80000001:
          target->base = registry_internal::kCurrentUserId;
          break;
        case 0x80000002:
          target->base = registry_internal::kLocalMachineId;
          break;
        default:
          target->base = registry_internal::kUsersId;
          break;
      }
      return ERROR_SUCCESS;
    }
    auto it = handles_.find(value);
    if (it == handles_.end()) return ERROR_INVALID_HANDLE;
    *target = Target{it->second.file, it->second.id, {}, it->second.access, false};
    return ERROR_SUCCESS;
  }

  // Caller holds mutex(). The connection follows the target's file, and a forked child
  // opens its own instead of touching the parent's.
  Store& StoreFor(const std::filesystem::path& file, registry_internal::Deadline deadline) {
    // After a fork the child drops the inherited connection through Abandon instead of closing it,
    // then opens its own below.
    if (store_ && store_->owner() != getpid()) {
      store_->Abandon();
      store_.reset();
    }
    // Only one store is open at a time: a call for a different file closes the current one and
    // opens that file.
    if (!store_ || store_->file() != file) {
      store_.reset();
      store_ = Store::Open(file, deadline);
    }
    return *store_;
  }

  // Caller holds mutex().
  HKEY AddHandle(OpenKey key) {
    // Handles step by 4 from 0x1000, so the first three are 0x1000, 0x1004 and 0x1008. The counter
    // only grows, so a closed handle's value is never issued again.
    const uintptr_t value = next_handle_;
    next_handle_ += 4;
    handles_.emplace(value, std::move(key));
    return reinterpret_cast<HKEY>(value);
  }

  // Caller holds mutex().
  bool RemoveHandle(HKEY key) { return handles_.erase(reinterpret_cast<uintptr_t>(key)) > 0; }

 private:
  std::mutex mutex_;
  std::unique_ptr<Store> store_;                    // guarded by mutex_
  std::unordered_map<uintptr_t, OpenKey> handles_;  // guarded by mutex_
  uintptr_t next_handle_ = 0x1000;                  // guarded by mutex_; never reused
};

// Runs one call: resolves the handle, checks its access, and runs `body(txn, target)` in one
// transaction that is committed only when the body succeeds.
template <class Body>
LSTATUS Call(HKEY key, REGSAM needed, Mode mode, Body&& body) {
  Registry& registry = Registry::Get();
  // The mutex is held for the whole call, transaction included, so calls from all threads run one
  // at a time against the single store.
  std::lock_guard lock(registry.mutex());
  Target target;
  if (LSTATUS rc = registry.Resolve(key, &target); rc != ERROR_SUCCESS) return rc;
  // For example, a handle opened without the KEY_SET_VALUE bit in its rights gets
  // ERROR_ACCESS_DENIED from RegSetValueExW before the store is touched.
  if ((target.access & needed) != needed) return ERROR_ACCESS_DENIED;
  // One bound for the whole call, opening the store included.
  const auto deadline = std::chrono::steady_clock::now() + registry_internal::LockWait();
  try {
    Transaction txn(registry.StoreFor(target.file, deadline), mode, deadline);
    // An opened handle whose key was deleted after it was opened fails here, before the body runs.
    if (!target.predefined && !txn.KeyExists(target.base)) return ERROR_KEY_DELETED;
    LSTATUS rc = body(txn, target);
    // On any other code the transaction is left uncommitted, so a body that fails partway, such as
    // a create refused midway, leaves no change behind.
    if (rc == ERROR_SUCCESS) txn.Commit();
    return rc;
  } catch (const StoreError& e) {
    // A lock wait that ran out is recorded so that RegGaveUpOnLock can report it after the call
    // has returned ERROR_BUSY.
    if (e.code() == ERROR_BUSY) registry_internal::NoteGaveUpOnLock();
    return e.code();
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  } catch (...) {
    return ERROR_REGISTRY_IO_FAILED;
  }
}

// The names a call walks from the target's base: its prefix, then the subkey path.
LSTATUS NamesFor(const Target& target, const wchar_t* sub_key, std::vector<std::wstring>* names) {
  std::vector<std::wstring> sub;
  if (LSTATUS rc = registry_internal::SplitSubKey(sub_key, &sub); rc != ERROR_SUCCESS) return rc;
  *names = target.prefix;
  names->insert(names->end(), sub.begin(), sub.end());
  return ERROR_SUCCESS;
}

// Finds an existing key.
LSTATUS Walk(Transaction& txn, int64_t base, const std::vector<std::wstring>& names, int64_t* id) {
  // With no names, the result is the base itself, which is how a null subkey addresses the
  // handle's own key.
  int64_t current = base;
  for (const auto& name : names) {
    auto next = txn.FindSubKey(current, name);
    if (!next) return ERROR_FILE_NOT_FOUND;
    current = *next;
  }
  *id = current;
  return ERROR_SUCCESS;
}

// Finds the key named by the target and the subkey path.
LSTATUS Find(Transaction& txn, const Target& target, const wchar_t* sub_key, int64_t* id) {
  std::vector<std::wstring> names;
  if (LSTATUS rc = NamesFor(target, sub_key, &names); rc != ERROR_SUCCESS) return rc;
  return Walk(txn, target.base, names, id);
}

// Copies a name with its terminating zero into a buffer of `*chars` characters.
LSTATUS CopyName(const std::wstring& name, wchar_t* buffer, DWORD* chars) {
  // "Run" needs *chars of at least 4 for the terminating zero. On success *chars becomes 3, and on
  // ERROR_MORE_DATA it is left unchanged.
  if (name.size() + 1 > *chars) return ERROR_MORE_DATA;
  std::copy(name.begin(), name.end(), buffer);
  buffer[name.size()] = L'\0';
  *chars = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// The data half of RegQueryValueExW and RegEnumValueW.
LSTATUS CopyData(const registry_internal::ValueRecord& value, DWORD* type, BYTE* data,
                 DWORD* size) {
  // The type is written even when the data buffer turns out to be too small.
  if (type) *type = value.type;
  if (!size) return ERROR_SUCCESS;
  const auto needed = static_cast<DWORD>(value.data.size());
  // A null `data` is a size query: *size receives the byte count and the call succeeds. A short
  // buffer gets ERROR_MORE_DATA with *size set to the count it needs.
  if (data) {
    if (*size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    if (needed) std::memcpy(data, value.data.data(), needed);
  }
  *size = needed;
  return ERROR_SUCCESS;
}

bool IsHiveItself(const Target& target, const wchar_t* sub_key) {
  std::vector<std::wstring> names;
  // True when a predefined handle is given a subkey that splits into no names, which would address
  // the hive's own key; the classes handle would delete SOFTWARE\Classes.
  return target.predefined && registry_internal::SplitSubKey(sub_key, &names) == ERROR_SUCCESS &&
         names.empty();
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY key, const wchar_t* sub_key, DWORD /*options*/, REGSAM desired,
                      HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  OpenKey opened;
  // Needs no right on `key`; the new handle carries `desired` as its rights. The handle is added
  // only after the read transaction succeeded, under a second lock.
  auto body = [&](Transaction& txn, const Target& target) -> LSTATUS {
    opened = OpenKey{target.file, 0, desired};
    return Find(txn, target, sub_key, &opened.id);
  };
  if (LSTATUS rc = Call(key, 0, Mode::kRead, body); rc != ERROR_SUCCESS) return rc;
  std::lock_guard lock(Registry::Get().mutex());
  *result = Registry::Get().AddHandle(std::move(opened));
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExW(HKEY key, const wchar_t* sub_key, DWORD reserved, DWORD /*options*/,
                        REGSAM desired, HKEY* result, DWORD* disposition) {
  if (!result || reserved != 0) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  OpenKey opened;
  bool created = false;
  auto body = [&](Transaction& txn, const Target& target) -> LSTATUS {
    std::vector<std::wstring> names;
    if (LSTATUS rc = NamesFor(target, sub_key, &names); rc != ERROR_SUCCESS) return rc;
    KeyPath path = txn.PathOf(target.base);
    int64_t current = target.base;
    // Builds the folded path alongside the walk. Existing keys are passed through unchecked, and
    // only a key about to be created is checked for denied writes.
    for (const auto& name : names) {
      path = path.Child(registry_internal::FoldName(name));
      if (auto next = txn.FindSubKey(current, name)) {
        current = *next;
        continue;
      }
      if (txn.IsDenied(path)) return ERROR_ACCESS_DENIED;
      current = txn.CreateSubKey(current, name);
      // Reports REG_CREATED_NEW_KEY when any key along the path was created, not only the last.
      created = true;
    }
    opened = OpenKey{target.file, current, desired};
    return ERROR_SUCCESS;
  };
  if (LSTATUS rc = Call(key, KEY_CREATE_SUB_KEY, Mode::kWrite, body); rc != ERROR_SUCCESS)
    return rc;
  std::lock_guard lock(Registry::Get().mutex());
  *result = Registry::Get().AddHandle(std::move(opened));
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY key, const wchar_t* value_name, DWORD* reserved, DWORD* type,
                         BYTE* data, DWORD* size) {
  if (reserved || (data && !size)) return ERROR_INVALID_PARAMETER;
  auto body = [&](Transaction& txn, const Target& target) -> LSTATUS {
    int64_t id = 0;
    if (LSTATUS rc = Find(txn, target, nullptr, &id); rc != ERROR_SUCCESS) return rc;
    // A null value name addresses the value stored under the empty name.
    auto value = txn.GetValue(id, value_name ? value_name : L"");
    if (!value) return ERROR_FILE_NOT_FOUND;
    return CopyData(*value, type, data, size);
  };
  return Call(key, KEY_QUERY_VALUE, Mode::kRead, body);
}

LSTATUS RegSetValueExW(HKEY key, const wchar_t* value_name, DWORD reserved, DWORD type,
                       const BYTE* data, DWORD size) {
  // A null `data` is accepted only with size 0, which stores an empty value.
  if (reserved != 0 || (!data && size != 0)) return ERROR_INVALID_PARAMETER;
  auto body = [&](Transaction& txn, const Target& target) -> LSTATUS {
    int64_t id = 0;
    if (LSTATUS rc = Find(txn, target, nullptr, &id); rc != ERROR_SUCCESS) return rc;
    if (txn.IsDenied(txn.PathOf(id))) return ERROR_ACCESS_DENIED;
    txn.SetValue(id, value_name ? value_name : L"", type, std::span<const uint8_t>(data, size));
    return ERROR_SUCCESS;
  };
  return Call(key, KEY_SET_VALUE, Mode::kWrite, body);
}

LSTATUS RegDeleteKeyW(HKEY key, const wchar_t* sub_key) {
  if (!sub_key) return ERROR_INVALID_PARAMETER;
  auto body = [&](Transaction& txn, const Target& target) -> LSTATUS {
    int64_t id = 0;
    if (LSTATUS rc = Find(txn, target, sub_key, &id); rc != ERROR_SUCCESS) return rc;
    // A key that still has subkeys is refused, so RegDeleteKeyW removes one leaf at a time.
    if (IsHiveItself(target, sub_key) || txn.CountSubKeys(id) > 0 || txn.IsDenied(txn.PathOf(id)))
      return ERROR_ACCESS_DENIED;
    txn.DeleteKey(id);
    return ERROR_SUCCESS;
  };
  return Call(key, 0, Mode::kWrite, body);
}

LSTATUS RegDeleteTreeW(HKEY key, const wchar_t* sub_key) {
  // With a null subkey, the handle's own key stays and loses its values; its subkeys are deleted.
  const bool keep_top = sub_key == nullptr;
  auto body = [&](Transaction& txn, const Target& target) -> LSTATUS {
    if (!keep_top && IsHiveItself(target, sub_key)) return ERROR_ACCESS_DENIED;
    int64_t top = 0;
    if (LSTATUS rc = Find(txn, target, sub_key, &top); rc != ERROR_SUCCESS) return rc;
    // Every key of the tree, parents before children; all are checked before any is deleted.
    std::vector<std::pair<int64_t, KeyPath>> tree{{top, txn.PathOf(top)}};
    // Breadth-first: each child is appended after its parent, so the list A, B, C for A containing
    // B containing C keeps that order.
    for (size_t i = 0; i < tree.size(); ++i) {
      if (txn.IsDenied(tree[i].second)) return ERROR_ACCESS_DENIED;
      for (auto& [child, fold] : txn.SubKeys(tree[i].first))
        tree.emplace_back(child, tree[i].second.Child(fold));
    }
    // Walks back from the end down to index 1, so C is deleted before B; the top at index 0 is
    // handled separately.
    for (size_t i = tree.size(); i-- > 1;) txn.DeleteKey(tree[i].first);
    if (keep_top)
      txn.DeleteAllValues(top);
    else
      txn.DeleteKey(top);
    return ERROR_SUCCESS;
  };
  return Call(key, 0, Mode::kWrite, body);
}

LSTATUS RegDeleteValueW(HKEY key, const wchar_t* value_name) {
  auto body = [&](Transaction& txn, const Target& target) -> LSTATUS {
    int64_t id = 0;
    if (LSTATUS rc = Find(txn, target, nullptr, &id); rc != ERROR_SUCCESS) return rc;
    if (txn.IsDenied(txn.PathOf(id))) return ERROR_ACCESS_DENIED;
    if (!txn.DeleteValue(id, value_name ? value_name : L"")) return ERROR_FILE_NOT_FOUND;
    return ERROR_SUCCESS;
  };
  return Call(key, KEY_SET_VALUE, Mode::kWrite, body);
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, wchar_t* name, DWORD* name_chars, DWORD* reserved) {
  if (!name || !name_chars || reserved) return ERROR_INVALID_PARAMETER;
  auto body = [&](Transaction& txn, const Target& target) -> LSTATUS {
    int64_t id = 0;
    if (LSTATUS rc = Find(txn, target, nullptr, &id); rc != ERROR_SUCCESS) return rc;
    auto found = txn.SubKeyNameAt(id, index);
    if (!found) return ERROR_NO_MORE_ITEMS;
    return CopyName(*found, name, name_chars);
  };
  return Call(key, KEY_ENUMERATE_SUB_KEYS, Mode::kRead, body);
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, wchar_t* value_name, DWORD* value_name_chars,
                      DWORD* reserved, DWORD* type, BYTE* data, DWORD* size) {
  if (!value_name || !value_name_chars || reserved || (data && !size))
    return ERROR_INVALID_PARAMETER;
  auto body = [&](Transaction& txn, const Target& target) -> LSTATUS {
    int64_t id = 0;
    if (LSTATUS rc = Find(txn, target, nullptr, &id); rc != ERROR_SUCCESS) return rc;
    auto value = txn.ValueAt(id, index);
    if (!value) return ERROR_NO_MORE_ITEMS;
    // A name buffer that is too small ends the call before the data is copied or its size
    // reported.
    if (LSTATUS rc = CopyName(value->name, value_name, value_name_chars); rc != ERROR_SUCCESS)
      return rc;
    return CopyData(*value, type, data, size);
  };
  return Call(key, KEY_QUERY_VALUE, Mode::kRead, body);
}

LSTATUS RegQueryInfoKeyW(HKEY key, DWORD* sub_keys, DWORD* max_sub_key_len, DWORD* values,
                         DWORD* max_value_name_len, DWORD* max_value_len) {
  auto body = [&](Transaction& txn, const Target& target) -> LSTATUS {
    int64_t id = 0;
    if (LSTATUS rc = Find(txn, target, nullptr, &id); rc != ERROR_SUCCESS) return rc;
    const registry_internal::KeyCounts counts = txn.Counts(id);
    // Each output pointer is optional; a null one is skipped.
    if (sub_keys) *sub_keys = counts.sub_keys;
    if (max_sub_key_len) *max_sub_key_len = counts.max_sub_key_len;
    if (values) *values = counts.values;
    if (max_value_name_len) *max_value_name_len = counts.max_value_name_len;
    if (max_value_len) *max_value_len = counts.max_value_len;
    return ERROR_SUCCESS;
  };
  return Call(key, KEY_QUERY_VALUE, Mode::kRead, body);
}

LSTATUS RegCloseKey(HKEY key) {
  const auto value = reinterpret_cast<uintptr_t>(key);
  // Closing a predefined handle succeeds and changes nothing; an unknown or already closed value
  // gives ERROR_INVALID_HANDLE.
  if (value >= 0x80000000 && value <= 0x80000003) return ERROR_SUCCESS;
  std::lock_guard lock(Registry::Get().mutex());
  return Registry::Get().RemoveHandle(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegDenyWrites(HKEY root, const wchar_t* sub_key, bool deny) {
  auto body = [&](Transaction& txn, const Target& target) -> LSTATUS {
    std::vector<std::wstring> names;
    if (LSTATUS rc = NamesFor(target, sub_key, &names); rc != ERROR_SUCCESS) return rc;
    // The path is built from names alone, without Find, so writes can be denied below keys that do
    // not exist yet. Create, set and delete check this mark through IsDenied.
    KeyPath path = txn.PathOf(target.base);
    for (const auto& name : names) path = path.Child(registry_internal::FoldName(name));
    txn.SetDenied(path, deny);
    return ERROR_SUCCESS;
  };
  return Call(root, 0, Mode::kWrite, body);
}

void RegLimitLockWaits(std::chrono::milliseconds budget) {
  // Bounds how long each call waits for the store's lock (see the deadline in Call).
  registry_internal::LimitLockWaits(budget);
}

bool RegGaveUpOnLock() { return registry_internal::GaveUpOnLock(); }

}  // namespace platform
