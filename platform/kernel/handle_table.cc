#include "platform/kernel/handle_table.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace platform::kernel_detail {
namespace {

// Never destroyed: handles may be closed by other statics' destructors at exit.
struct HandleTable {
  std::mutex mutex;
  uintptr_t next = 4;                                                    // guarded by mutex
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> entries;  // guarded by mutex
};

HandleTable& Table() {
  static auto* table = new HandleTable;
  return *table;
}

uintptr_t Key(HANDLE handle) { return reinterpret_cast<uintptr_t>(handle); }

}  // namespace

HANDLE NewHandle(std::shared_ptr<KernelObject> object) {
  HandleTable& table = Table();
  std::lock_guard lock(table.mutex);
  const uintptr_t key = table.next;
  table.next += 4;
  table.entries.emplace(key, std::move(object));
  return reinterpret_cast<HANDLE>(key);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  HandleTable& table = Table();
  std::lock_guard lock(table.mutex);
  auto it = table.entries.find(Key(handle));
  return it == table.entries.end() ? nullptr : it->second;
}

std::shared_ptr<KernelObject> TakeHandle(HANDLE handle) {
  HandleTable& table = Table();
  std::lock_guard lock(table.mutex);
  auto it = table.entries.find(Key(handle));
  if (it == table.entries.end()) return nullptr;
  auto object = std::move(it->second);
  table.entries.erase(it);
  return object;  // released by the caller, outside the lock
}

}  // namespace platform::kernel_detail
