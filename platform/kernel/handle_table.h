// The process's handle table: HANDLE values are small numbers (multiples of 4, never reused)
// that stand for one reference to a kernel object each. Thread-safe.
#pragma once

#include <memory>

#include "platform/kernel/kernel.h"
#include "platform/kernel/shared_object.h"

namespace platform::kernel_detail {

HANDLE NewHandle(std::shared_ptr<KernelObject> object);
// Null for a handle that is not open.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
// Takes the handle out of the table; null when it was not open.
std::shared_ptr<KernelObject> TakeHandle(HANDLE handle);

// The Create*/Open* result: a new handle and last error 0 (created) or ERROR_ALREADY_EXISTS
// (opened), or nullptr and the failure's error.
HANDLE HandleFromAcquired(Acquired acquired);

}  // namespace platform::kernel_detail
