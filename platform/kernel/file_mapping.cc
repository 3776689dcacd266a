// Pagefile-backed file mappings and their views.
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "platform/base/win32_error.h"
#include "platform/kernel/handle_table.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/shared_object.h"

namespace platform {
namespace {

using kernel_detail::KernelObject;
using kernel_detail::ObjectType;

// One mapped view, recorded so that UnmapViewOfFile knows the length to unmap and VirtualQuery can
// find the view that contains an address.
struct View {
  size_t length = 0;                     // page-rounded
  std::shared_ptr<KernelObject> object;  // a view keeps its object alive
};

// Never destroyed: views may be unmapped by other statics' destructors at exit, and threads
// still running at exit may still read them.
struct ViewTable {
  std::mutex mutex;
  std::map<uintptr_t, View> views;  // by base address; guarded by mutex
};

ViewTable& Views() {
  static auto* table = new ViewTable;
  return *table;
}

// Rounds up to whole pages, e.g. 5000 with 4096-byte pages gives 8192; 0 stays 0.
size_t RoundToPages(size_t length) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  return (length + page - 1) / page * page;
}

}  // namespace

HANDLE CreateFileMappingW(uint64_t size, std::wstring_view name) {
  // A zero-sized mapping is rejected before any object is created or opened by name.
  if (size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return kernel_detail::HandleFromAcquired(
      kernel_detail::CreateObject(name, ObjectType::kFileMapping, size, [](KernelObject&) {}));
}

HANDLE OpenFileMappingW(std::wstring_view name) {
  return kernel_detail::HandleFromAcquired(
      kernel_detail::OpenObject(name, ObjectType::kFileMapping));
}

void* MapViewOfFile(HANDLE mapping, uint32_t desired_access, uint64_t offset, size_t bytes) {
  std::shared_ptr<KernelObject> object = kernel_detail::LookupHandle(mapping);
  if (!object || object->type() != ObjectType::kFileMapping) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const uint64_t size = object->header().data_size;
  // offset < size is tested before size - offset is computed, so the subtraction cannot wrap; at
  // least one of read or write access is required.
  if ((desired_access & (FILE_MAP_READ | FILE_MAP_WRITE)) == 0 ||
      offset % kAllocationGranularity != 0 || offset >= size || bytes > size - offset) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Zero bytes maps from offset to the end of the mapping.
  const size_t length = bytes ? bytes : size_t(size - offset);
  const int protection = (desired_access & FILE_MAP_WRITE) ? PROT_READ | PROT_WRITE : PROT_READ;
  // The object's data begins DataOffset bytes into its file, so the view's file offset is that
  // plus the caller's offset.
  void* base = kernel_detail::MapObjectFile(object->fd(), length, protection,
                                            off_t(KernelObject::DataOffset() + offset));
  if (base == MAP_FAILED) {
    SetLastError(errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : Win32ErrorFromErrno(errno));
    return nullptr;
  }
  ViewTable& table = Views();
  std::lock_guard lock(table.mutex);
  // While the view exists, its table entry holds the object reference.
  table.views[reinterpret_cast<uintptr_t>(base)] = View{RoundToPages(length), std::move(object)};
  return base;
}

bool UnmapViewOfFile(const void* base_address) {
  View view;
  {
    ViewTable& table = Views();
    std::lock_guard lock(table.mutex);
    auto it = table.views.find(reinterpret_cast<uintptr_t>(base_address));
    // Only the exact base returned by MapViewOfFile is found; an address inside a view fails here.
    if (it == table.views.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    view = std::move(it->second);
    table.views.erase(it);
  }
  // The recorded page-rounded length unmaps the whole view.
  munmap(const_cast<void*>(base_address), view.length);
  return true;  // the object reference goes here, outside the table's lock
}

size_t VirtualQuery(const void* address, MEMORY_BASIC_INFORMATION* info, size_t info_size) {
  if (!info || info_size < sizeof(MEMORY_BASIC_INFORMATION)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto where = reinterpret_cast<uintptr_t>(address);
  ViewTable& table = Views();
  std::lock_guard lock(table.mutex);
  // upper_bound finds the first view starting above the address; the view before it is the only
  // one that can contain it.
  auto it = table.views.upper_bound(where);
  if (it == table.views.begin() || where >= std::prev(it)->first + std::prev(it)->second.length) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  --it;
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t region = where / page * page;
  info->AllocationBase = reinterpret_cast<void*>(it->first);
  info->BaseAddress = reinterpret_cast<void*>(region);
  // E.g. a view at base B of 8192 bytes queried at B+5000 with 4096-byte pages reports region
  // B+4096 and size 4096.
  info->RegionSize = it->first + it->second.length - region;
  return sizeof(MEMORY_BASIC_INFORMATION);
}

}  // namespace platform
