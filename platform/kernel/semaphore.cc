// Semaphores: a count and its maximum in the shared header; sleepers wait on the count's futex.
#include <atomic>

#include "platform/base/win32_error.h"
#include "platform/kernel/futex.h"
#include "platform/kernel/handle_table.h"
#include "platform/kernel/sync_internal.h"

namespace platform {
namespace kernel_detail {

namespace {

// A count outside 0..maximum (or a maximum below 1) no correct holder leaves behind.
bool Damaged(int32_t count, int32_t maximum) {
  return maximum <= 0 || count < 0 || count > maximum;
}

// Takes one unit when the count, read as `current`, has one; `current` follows the count.
bool TryTake(std::atomic_ref<int32_t> count, int32_t& current, int32_t maximum) {
  while (current > 0 && !Damaged(current, maximum)) {
    if (count.compare_exchange_weak(current, current - 1)) return true;
  }
  return false;
}

}  // namespace

uint32_t WaitSemaphore(KernelObject& object, uint32_t milliseconds) {
  auto& state = object.header().semaphore;
  std::atomic_ref<int32_t> count(state.count);
  std::atomic_ref<int32_t> waiters(state.waiters);
  const int32_t maximum = std::atomic_ref<int32_t>(state.maximum).load();
  const Deadline deadline = milliseconds == 0 ? Deadline() : DeadlineAfter(milliseconds);
  for (;;) {
    int32_t current = count.load();
    if (TryTake(count, current, maximum)) return WAIT_OBJECT_0;
    // A damaged count gives nothing: the wait sleeps on the value it saw until that changes or
    // the deadline comes, as it does on 0.
    if (Damaged(current, maximum)) object.ReportDamage("semaphore count out of range");
    if (milliseconds == 0 || DeadlinePassed(deadline)) return WAIT_TIMEOUT;
    waiters.fetch_add(1);
    const FutexResult result = FutexWait(&state.count, current, deadline);
    waiters.fetch_sub(1);
    if (result == FutexResult::kTimedOut) {
      current = count.load();
      return TryTake(count, current, maximum) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
  }
}

bool PostSemaphore(KernelObject& object, int32_t release_count, int32_t* previous_count) {
  if (release_count <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  auto& state = object.header().semaphore;
  std::atomic_ref<int32_t> count(state.count);
  const int32_t maximum = std::atomic_ref<int32_t>(state.maximum).load();
  int32_t current = count.load();
  do {
    if (Damaged(current, maximum)) {
      object.ReportDamage("semaphore count out of range");
      SetLastError(ERROR_INVALID_DATA);
      return false;
    }
    if (release_count > maximum - current) {
      SetLastError(ERROR_TOO_MANY_POSTS);
      return false;
    }
  } while (!count.compare_exchange_weak(current, current + release_count));
  if (previous_count) *previous_count = current;
  // Sequentially consistent with the waiters' increment: either we see a waiter or its futex
  // wait sees the new count.
  if (std::atomic_ref<int32_t>(state.waiters).load() > 0) FutexWake(&state.count, release_count);
  return true;
}

}  // namespace kernel_detail

HANDLE CreateSemaphoreW(int32_t initial_count, int32_t maximum_count, std::wstring_view name) {
  if (maximum_count <= 0 || initial_count < 0 || initial_count > maximum_count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return kernel_detail::HandleFromAcquired(kernel_detail::CreateObject(
      name, kernel_detail::ObjectType::kSemaphore, 0, [&](kernel_detail::KernelObject& object) {
        object.header().semaphore.count = initial_count;
        object.header().semaphore.maximum = maximum_count;
      }));
}

HANDLE OpenSemaphoreW(std::wstring_view name) {
  return kernel_detail::HandleFromAcquired(
      kernel_detail::OpenObject(name, kernel_detail::ObjectType::kSemaphore));
}

bool ReleaseSemaphore(HANDLE semaphore, int32_t release_count, int32_t* previous_count) {
  auto object = kernel_detail::ExpectHandle(semaphore, kernel_detail::ObjectType::kSemaphore);
  return object && kernel_detail::PostSemaphore(*object, release_count, previous_count);
}

}  // namespace platform
