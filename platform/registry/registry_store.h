// The SQLite file behind the registry and the operations one registry call is made of.
// Internal to platform/registry: registry.cc serialises all use of a Store behind its lock.
//
// Tables: keys (id, parent, name, fold; ids never reused, so a deleted key stays deleted for
// every handle that named it), reg_values (key_id, seq, name, fold, type, data) and denied
// (hive, folded path). Hives are the rows 1 to 3 without a parent.
//
// Every failure of the store throws StoreError carrying the Win32 code the call returns; a lock
// still held by another process at the call's deadline is ERROR_BUSY.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

struct sqlite3;

namespace platform::registry_internal {

inline constexpr int64_t kLocalMachineId = 1;
inline constexpr int64_t kCurrentUserId = 2;
inline constexpr int64_t kUsersId = 3;

// The moment a call gives up waiting for another process's lock on the store.
using Deadline = std::chrono::steady_clock::time_point;

// How long one call may wait for locks in all: MIROLAN_REGISTRY_LOCK_WAIT_MS when it is a
// whole number of milliseconds up to one hour, else 10 s.
std::chrono::milliseconds LockWait();

// Waits a moment for another process's lock: at most `wanted`, ending by `deadline` and within
// what is left of the budget of RegLimitLockWaits, which the wait is taken from. False, without
// waiting, when the deadline or the budget is reached: the call gives up.
bool PauseForLock(Deadline deadline, Deadline::duration wanted);
// RegLimitLockWaits and RegGaveUpOnLock (registry.h).
void LimitLockWaits(std::chrono::milliseconds budget);
void NoteGaveUpOnLock();
bool GaveUpOnLock();

class StoreError : public std::exception {
 public:
  explicit StoreError(LSTATUS code) : code_(code) {}
  LSTATUS code() const { return code_; }
  const char* what() const noexcept override { return "registry store failure"; }

 private:
  LSTATUS code_;
};

struct ValueRecord {
  std::wstring name;
  DWORD type = REG_NONE;
  std::vector<uint8_t> data;
};

struct KeyCounts {
  DWORD sub_keys = 0;
  DWORD max_sub_key_len = 0;
  DWORD values = 0;
  DWORD max_value_name_len = 0;
  DWORD max_value_len = 0;
};

// A key's place: its hive and the folded names below the hive joined with "\" ("" for the
// hive itself). Used for the write denial.
struct KeyPath {
  int64_t hive = 0;
  std::string folded;

  KeyPath Child(std::string_view folded_name) const;
};

// One open connection to a store file, created with its folder and tables when missing. A store
// this process may read but not write is opened read-only; its writes fail as access denied.
class Store {
 public:
  // Waits for other processes' locks until `deadline`. A store that has its tables is opened
  // without taking the write lock.
  static std::unique_ptr<Store> Open(const std::filesystem::path& file, Deadline deadline);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::filesystem::path& file() const { return file_; }
  // The process that opened the connection; a forked child must not use or close it.
  pid_t owner() const { return owner_; }
  // Drops the connection without closing it (for a forked child, see owner()).
  void Abandon() { db_ = nullptr; }

 private:
  friend class Transaction;
  static std::unique_ptr<Store> OpenReadOnly(const std::filesystem::path& file, Deadline deadline);
  Store(std::filesystem::path file, sqlite3* db);
  // SQLite's busy handler: waits in short sleeps until the current call's deadline (PauseForLock).
  static int OnBusy(void* store, int attempt);

  std::filesystem::path file_;
  sqlite3* db_;
  pid_t owner_;
  Deadline deadline_;  // of the call in progress
};

// One registry call: a read transaction, or a write transaction that holds the write lock
// from its start. Rolled back unless Commit() is called. Every statement of it, the commit
// included, waits for other processes' locks only until `deadline`.
class Transaction {
 public:
  enum class Mode { kRead, kWrite };
  Transaction(Store& store, Mode mode, Deadline deadline);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit();

  bool KeyExists(int64_t id);
  std::optional<int64_t> FindSubKey(int64_t parent, std::wstring_view name);
  int64_t CreateSubKey(int64_t parent, std::wstring_view name);
  KeyPath PathOf(int64_t id);
  std::vector<std::pair<int64_t, std::string>> SubKeys(int64_t parent);  // id, fold
  int64_t CountSubKeys(int64_t parent);
  std::optional<std::wstring> SubKeyNameAt(int64_t parent, DWORD index);
  // Deletes the key's values and the key; the caller made sure it has no subkeys.
  void DeleteKey(int64_t id);

  std::optional<ValueRecord> GetValue(int64_t key, std::wstring_view name);
  std::optional<ValueRecord> ValueAt(int64_t key, DWORD index);
  void SetValue(int64_t key, std::wstring_view name, DWORD type, std::span<const uint8_t> data);
  bool DeleteValue(int64_t key, std::wstring_view name);
  void DeleteAllValues(int64_t key);
  KeyCounts Counts(int64_t key);

  bool IsDenied(const KeyPath& path);
  void SetDenied(const KeyPath& path, bool deny);

 private:
  sqlite3* db_;
  bool open_ = false;
};

}  // namespace platform::registry_internal
