// Events: a state word in the shared header; sleepers wait on its futex.
#include <atomic>
#include <climits>

#include "platform/base/win32_error.h"
#include "platform/kernel/futex.h"
#include "platform/kernel/handle_table.h"
#include "platform/kernel/sync_internal.h"

namespace platform {
namespace kernel_detail {
namespace {

// The event word holds the signalled state in bit 0 and, above it, a count of SetEvent calls:
// a manual-reset event releases everyone who was waiting when it was set, even when it is reset
// before they run.

constexpr uint32_t kSignalled = 1;

bool TryTakeEvent(KernelObject& object, uint32_t first_word) {
  auto& state = object.header().event;
  std::atomic_ref<int32_t> word(state.signalled);
  for (;;) {
    auto current = uint32_t(word.load());
    if (state.manual_reset) return (current & kSignalled) || (current >> 1) != (first_word >> 1);
    if (!(current & kSignalled)) return false;
    auto expected = int32_t(current);
    if (word.compare_exchange_weak(expected, int32_t(current & ~kSignalled))) return true;
  }
}

void ClearEvent(KernelObject& object) {
  std::atomic_ref<int32_t>(object.header().event.signalled).fetch_and(~int32_t(kSignalled));
}

}  // namespace

uint32_t WaitEvent(KernelObject& object, uint32_t milliseconds) {
  auto& state = object.header().event;
  std::atomic_ref<int32_t> word(state.signalled);
  std::atomic_ref<int32_t> waiters(state.waiters);
  const auto first = uint32_t(word.load());
  const Deadline deadline = milliseconds == 0 ? Deadline() : DeadlineAfter(milliseconds);
  for (;;) {
    if (TryTakeEvent(object, first)) return WAIT_OBJECT_0;
    // Also each time round: a word that another process keeps changing wakes us each time.
    if (milliseconds == 0 || DeadlinePassed(deadline)) return WAIT_TIMEOUT;
    const int32_t seen = word.load();
    if (uint32_t(seen) & kSignalled) continue;
    waiters.fetch_add(1);
    const FutexResult result = FutexWait(&state.signalled, seen, deadline);
    waiters.fetch_sub(1);
    if (result == FutexResult::kTimedOut)
      return TryTakeEvent(object, first) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  }
}

void SignalEvent(KernelObject& object) {
  auto& state = object.header().event;
  std::atomic_ref<int32_t> word(state.signalled);
  auto current = word.load();
  while (!word.compare_exchange_weak(current,
                                     int32_t(((uint32_t(current) >> 1) + 1) << 1 | kSignalled))) {
  }
  if (std::atomic_ref<int32_t>(state.waiters).load() > 0)
    FutexWake(&state.signalled, state.manual_reset ? INT_MAX : 1);
}

}  // namespace kernel_detail

HANDLE CreateEventW(bool manual_reset, bool initial_state, std::wstring_view name) {
  return kernel_detail::HandleFromAcquired(kernel_detail::CreateObject(
      name, kernel_detail::ObjectType::kEvent, 0, [&](kernel_detail::KernelObject& object) {
        object.header().event.manual_reset = manual_reset ? 1 : 0;
        object.header().event.signalled = initial_state ? int32_t(kernel_detail::kSignalled) : 0;
      }));
}

HANDLE OpenEventW(std::wstring_view name) {
  return kernel_detail::HandleFromAcquired(
      kernel_detail::OpenObject(name, kernel_detail::ObjectType::kEvent));
}

bool SetEvent(HANDLE event) {
  auto object = kernel_detail::ExpectHandle(event, kernel_detail::ObjectType::kEvent);
  if (!object) return false;
  kernel_detail::SignalEvent(*object);
  return true;
}

bool ResetEvent(HANDLE event) {
  auto object = kernel_detail::ExpectHandle(event, kernel_detail::ObjectType::kEvent);
  if (!object) return false;
  kernel_detail::ClearEvent(*object);
  return true;
}

}  // namespace platform
