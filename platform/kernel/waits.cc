// Handles and waits on any object type.
#include "platform/base/win32_error.h"
#include "platform/kernel/handle_table.h"
#include "platform/kernel/sync_internal.h"

namespace platform {
namespace kernel_detail {

// Returns the object only when the handle is live and of the requested type; otherwise it sets
// ERROR_INVALID_HANDLE and returns null, so callers need only test for null.
std::shared_ptr<KernelObject> ExpectHandle(HANDLE handle, ObjectType type) {
  std::shared_ptr<KernelObject> object = LookupHandle(handle);
  if (!object || object->type() != type) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return object;
}

// Turns a create-or-open result into a handle. A failed acquire passes its own error on, and a
// success sets ERROR_ALREADY_EXISTS when an existing object was opened rather than made.
HANDLE HandleFromAcquired(Acquired acquired) {
  if (!acquired.object) {
    SetLastError(acquired.error);
    return nullptr;
  }
  // Read before the object is moved into the handle table.
  const bool created = acquired.created;
  HANDLE handle = NewHandle(std::move(acquired.object));
  SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return handle;
}

namespace {

// File mappings cannot be waited on, so they fall through to WAIT_FAILED with
// ERROR_INVALID_HANDLE.
uint32_t WaitObject(KernelObject& object, uint32_t milliseconds) {
  switch (object.type()) {
    case ObjectType::kMutex:
      return WaitMutex(object, milliseconds);
    case ObjectType::kSemaphore:
      return WaitSemaphore(object, milliseconds);
    case ObjectType::kEvent:
      return WaitEvent(object, milliseconds);
    case ObjectType::kFileMapping:
      break;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return WAIT_FAILED;
}

}  // namespace
}  // namespace kernel_detail

using kernel_detail::KernelObject;
using kernel_detail::ObjectType;
using ObjectPtr = std::shared_ptr<KernelObject>;

bool CloseHandle(HANDLE handle) {
  // TakeHandle hands back the table's reference, which is dropped on return; any other shared_ptr
  // holder, such as a wait in progress, keeps the object alive.
  ObjectPtr object = kernel_detail::TakeHandle(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}

uint32_t WaitForSingleObject(HANDLE handle, uint32_t milliseconds) {
  // The wait holds its own reference, so closing the handle on another thread mid-wait does not
  // free the object.
  ObjectPtr object = kernel_detail::LookupHandle(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return kernel_detail::WaitObject(*object, milliseconds);
}

uint32_t SignalObjectAndWait(HANDLE to_signal, HANDLE to_wait_on, uint32_t milliseconds,
                             bool /*alertable*/) {
  ObjectPtr signal = kernel_detail::LookupHandle(to_signal);
  ObjectPtr wait = kernel_detail::LookupHandle(to_wait_on);
  if (!signal || !wait) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  // The signal step must succeed before any wait starts: a failed release or post, or a file
  // mapping, returns WAIT_FAILED without waiting.
  bool signalled = false;
  switch (signal->type()) {
    case ObjectType::kMutex:
      signalled = kernel_detail::ReleaseMutexObject(*signal);
      break;
    case ObjectType::kSemaphore:
      signalled = kernel_detail::PostSemaphore(*signal, 1, nullptr);
      break;
    case ObjectType::kEvent:
      kernel_detail::SignalEvent(*signal);
      signalled = true;
      break;
    case ObjectType::kFileMapping:
      SetLastError(ERROR_INVALID_HANDLE);
      break;
  }
  if (!signalled) return WAIT_FAILED;
  return kernel_detail::WaitObject(*wait, milliseconds);
}

}  // namespace platform
