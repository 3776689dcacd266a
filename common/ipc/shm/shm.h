// Named shared memory for the channel: `acquire`, `get_mem`, `release` and `shm::handle`.
//
// Shared memory N lives in the namespace chosen by its flag: "Global\__IPC_SHM__N" (true) or
// "Local\__IPC_SHM__N" (false), as a pagefile-backed file mapping of platform/kernel, so it
// belongs to the desktop user with mode 0600 and exists while a live process maps it. A new
// object is zero-filled; an existing one keeps its own size. Memory is reserved when the object
// is made, so a full /dev/shm makes acquire fail instead of raising SIGBUS on first touch.
//
// Threads: a handle is used by one thread at a time; different handles are independent.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace shm {

// Modes of acquire.
inline constexpr unsigned kCreate = 1;
inline constexpr unsigned kOpen = 2;
inline constexpr unsigned kCreateOrOpen = 3;

struct id_info;
using id_t = id_info*;

// The full kernel name of shared memory `name` ("Global\__IPC_SHM__name" or "Local\...").
std::wstring FullName(std::string_view name, bool global);

// Makes or opens the object; null on failure (empty name, refused, no memory). The requested
// size is kept in the id.
id_t acquire(std::string_view name, size_t size, bool global, unsigned mode);
// Maps the object on first call and keeps the address; *size (when given) receives the mapped
// size, whole pages. Null on failure.
void* get_mem(id_t id, size_t* size);
// Unmaps, closes and frees the id. 0, or -1 for a null id.
int release(id_t id);

class handle {
 public:
  handle() = default;
  explicit handle(bool global) : global_(global) {}
  ~handle();
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;

  // Releases what the handle held, then acquires `name` (mode) and maps it. `global` replaces
  // the handle's flag when given. False when nothing was mapped, or when the object is smaller
  // than `size` (an object made by someone else with another size is refused, not half-used).
  bool acquire(std::string_view name, size_t size, unsigned mode = kCreateOrOpen);
  bool acquire(std::string_view name, size_t size, bool global, unsigned mode);
  void release();

  bool valid() const { return mem_ != nullptr; }
  void* get() const { return mem_; }
  size_t size() const { return size_; }
  const std::string& name() const { return name_; }
  bool global() const { return global_; }
  // Whether another live process holds the object too (so it outlives this process). Never
  // waits; false when nothing is mapped.
  bool held_elsewhere() const;
  // Leaves the object, contents and all, for the next process that acquires its name once
  // its last holder has let go (until then it is an unheld object that a sweep may remove).
  void keep_for_next_holder() const;

 private:
  bool global_ = true;
  id_t id_ = nullptr;
  void* mem_ = nullptr;
  size_t size_ = 0;
  std::string name_;
};

}  // namespace shm
