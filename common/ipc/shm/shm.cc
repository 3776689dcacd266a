// Named shared memory over platform/kernel's file mappings (see shm.h).
#include "common/ipc/shm/shm.h"

#include <cstdlib>
#include <string>

#include "common/ipc/shm/trace.h"
#include "platform/base/wide.h"
#include "platform/base/win32_error.h"
#include "platform/kernel/holders.h"
#include "platform/kernel/kernel.h"

namespace ipc {

// Reads the environment once, on the first call, and keeps the answer for the life of the process.
// Tracing is on only for the exact value "1", so "true" or "10" leave it off.
bool TraceEnabled() {
  static const bool enabled = [] {
    const char* value = std::getenv("MIROLAN_IPC_TRACE");
    return value && std::string(value) == "1";
  }();
  return enabled;
}

}  // namespace ipc

namespace shm {

// Behind each id_t: the mapping comes from acquire, while mem and size are filled in by the first
// get_mem. Until then size holds the requested size.
struct id_info {
  platform::HANDLE mapping = nullptr;
  void* mem = nullptr;
  size_t size = 0;
};

// Example: name "ch" with global false gives L"Local\\__IPC_SHM__ch".
std::wstring FullName(std::string_view name, bool global) {
  return (global ? L"Global" : L"Local") + std::wstring(L"\\__IPC_SHM__") +
         platform::Utf8ToWide(name);
}

id_t acquire(std::string_view name, size_t size, bool global, unsigned mode) {
  if (name.empty()) {
    IPC_TRACE(stderr, "fail acquire: name is empty\n");
    return nullptr;
  }
  const std::wstring full = FullName(name, global);
  IPC_TRACE(stdout, "[acquire]: %s\n", platform::WideToUtf8(full).c_str());
  platform::HANDLE mapping = nullptr;
  if (mode == kOpen) {
    mapping = platform::OpenFileMappingW(full);
  } else {
    mapping = platform::CreateFileMappingW(size, full);
    // In kCreate mode, an object that already existed counts as a failure: its handle is closed
    // and null returned, so only the process that made it succeeds. kCreateOrOpen keeps the
    // existing object.
    if (mapping && mode == kCreate && platform::GetLastError() == platform::ERROR_ALREADY_EXISTS) {
      platform::CloseHandle(mapping);
      mapping = nullptr;
    }
  }
  if (!mapping) {
    IPC_TRACE(stderr, "fail CreateFileMapping/OpenFileMapping[%u]: %s\n",
              platform::GetLastError(), std::string(name).c_str());
    return nullptr;
  }
  return new id_info{mapping, nullptr, size};
}

void* get_mem(id_t id, size_t* size) {
  if (!id) {
    IPC_TRACE(stderr, "fail get_mem: invalid id (null)\n");
    return nullptr;
  }
  if (id->mem) {
    if (size) *size = id->size;
    return id->mem;
  }
  if (!id->mapping) {
    IPC_TRACE(stderr, "fail to_mem: invalid id (h = null)\n");
    return nullptr;
  }
  // The size actually kept comes from VirtualQuery and is whole pages, not the size asked for in
  // acquire.
  void* mem = platform::MapViewOfFile(id->mapping);
  if (!mem) {
    IPC_TRACE(stderr, "fail MapViewOfFile[%u]\n", platform::GetLastError());
    return nullptr;
  }
  platform::MEMORY_BASIC_INFORMATION info;
  if (platform::VirtualQuery(mem, &info, sizeof(info)) == 0) {
    IPC_TRACE(stderr, "fail VirtualQuery[%u]\n", platform::GetLastError());
    // The view is unmapped again, so the id stays unmapped and a later get_mem may try afresh.
    platform::UnmapViewOfFile(mem);
    return nullptr;
  }
  id->mem = mem;
  id->size = info.RegionSize;
  if (size) *size = id->size;
  return mem;
}

int release(id_t id) {
  if (!id) {
    IPC_TRACE(stderr, "fail release: invalid id (null)\n");
    return -1;
  }
  // An id that was never mapped is only traced. Its mapping is still closed and the id freed, so
  // any non-null id returns 0.
  if (id->mem && id->size) {
    platform::UnmapViewOfFile(id->mem);
  } else {
    IPC_TRACE(stderr, "fail release: invalid id (mem = %p, size = %zd)\n", id->mem,
              ssize_t(id->size));
  }
  if (id->mapping) {
    platform::CloseHandle(id->mapping);
  } else {
    IPC_TRACE(stderr, "fail release: invalid id (h = null)\n");
  }
  delete id;
  return 0;
}

handle::~handle() { release(); }

bool handle::acquire(std::string_view name, size_t size, unsigned mode) {
  return acquire(name, size, global_, mode);
}

bool handle::acquire(std::string_view name, size_t size, bool global, unsigned mode) {
  // The old object is released first, so a failed acquire leaves the handle empty (valid false)
  // rather than still holding what it had.
  release();
  global_ = global;
  name_ = std::string(name);
  id_ = shm::acquire(name, size, global_, mode);
  if (!id_) return false;
  size_t mapped = 0;
  void* mem = get_mem(id_, &mapped);
  // Example: an existing 4096-byte object acquired with size 8192 is released and refused.
  if (!mem || mapped < size) {
    if (mem) IPC_TRACE(stderr, "fail acquire: %s is %zu bytes, %zu needed\n", name_.c_str(), mapped, size);
    shm::release(id_);
    id_ = nullptr;
    return false;
  }
  mem_ = mem;
  size_ = mapped;
  return true;
}

bool handle::held_elsewhere() const {
  return id_ && platform::HeldByAnotherProcess(id_->mapping);
}

void handle::keep_for_next_holder() const {
  if (id_) platform::KeepForNextHolder(id_->mapping);
}

// The fields are cleared so that a second release, or the destructor after one, does nothing.
void handle::release() {
  if (id_) shm::release(id_);
  id_ = nullptr;
  mem_ = nullptr;
  size_ = 0;
}

}  // namespace shm
