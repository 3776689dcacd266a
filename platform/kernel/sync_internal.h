// What the waits need from each type of object (one file per type). Internal to the layer.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/kernel/kernel.h"
#include "platform/kernel/shared_object.h"

namespace platform::kernel_detail {

// Each sets the last error when it fails.
uint32_t WaitMutex(KernelObject& object, uint32_t milliseconds);
bool ReleaseMutexObject(KernelObject& object);
uint32_t WaitSemaphore(KernelObject& object, uint32_t milliseconds);
bool PostSemaphore(KernelObject& object, int32_t release_count, int32_t* previous_count);
uint32_t WaitEvent(KernelObject& object, uint32_t milliseconds);
void SignalEvent(KernelObject& object);

// The open object behind `handle` when it has `type`; else null with ERROR_INVALID_HANDLE.
std::shared_ptr<KernelObject> ExpectHandle(HANDLE handle, ObjectType type);

}  // namespace platform::kernel_detail
