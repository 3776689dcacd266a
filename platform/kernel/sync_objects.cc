// Mutexes, semaphores, events and the waits on them.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

#include "platform/base/wide.h"
#include "platform/base/win32_error.h"
#include "platform/kernel/futex.h"
#include "platform/kernel/handle_table.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/shared_object.h"

namespace platform {
namespace {

using kernel_detail::Acquired;
using kernel_detail::Deadline;
using kernel_detail::DeadlineAfter;
using kernel_detail::FutexResult;
using kernel_detail::FutexWait;
using kernel_detail::FutexWake;
using kernel_detail::KernelObject;
using kernel_detail::ObjectType;

using ObjectPtr = std::shared_ptr<KernelObject>;

// Turns an acquire result into a handle. On failure it returns null with the acquire's Win32 error
// as last error. On success the last error is ERROR_ALREADY_EXISTS whenever an existing object was
// reached, so a successful Open call reports it too. `created` is read before the object is moved
// into the handle table.
HANDLE Finish(Acquired acquired) {
  if (!acquired.object) {
    SetLastError(acquired.error);
    return nullptr;
  }
  const bool created = acquired.created;
  HANDLE handle = kernel_detail::NewHandle(std::move(acquired.object));
  SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return handle;
}

// Gives the same answer for an unknown handle and for a handle of another type: null, with
// ERROR_INVALID_HANDLE.
ObjectPtr Expect(HANDLE handle, ObjectType type) {
  ObjectPtr object = kernel_detail::LookupHandle(handle);
  if (!object || object->type() != type) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return object;
}

// ---- mutex ----

// Records that the calling thread now owns the mutex (once more). After an abandoned owner the
// count starts over, whoever that owner was.
void NoteMutexAcquired(KernelObject& object, bool abandoned) {
  // Thread ids from gettid are unique across processes, so a stale owner_tid left by a dead thread
  // only matches by reuse. The abandoned case resets the count: a dead owner at depth 3 leaves the
  // new owner at depth 1.
  const pid_t self = gettid();
  if (abandoned || object.owner_tid.load(std::memory_order_relaxed) != self) {
    object.owner_tid.store(self, std::memory_order_relaxed);
    object.owner_depth = 1;
  } else {
    ++object.owner_depth;
  }
  // Pin returns at once when already pinned, so recursive acquisitions register the object only
  // once.
  object.Pin();
}

// Runs as the Initializer, only for a freshly started object, while no other process can reach it.
// When the name already exists, `initial_owner` has no effect.
void InitMutex(KernelObject& object, bool initial_owner) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&object.header().mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  // Robust and recursive, so this trylock on a freshly initialised mutex is expected to succeed.
  // The creating thread then owns it at depth 1.
  if (initial_owner && pthread_mutex_trylock(&object.header().mutex) == 0)
    NoteMutexAcquired(object, false);
}

// Returns 0, EOWNERDEAD, ETIMEDOUT or another errno, like the timed lock. Both branches measure
// the deadline on CLOCK_MONOTONIC.
int LockMutexUntil(pthread_mutex_t* mutex, uint32_t milliseconds) {
  const Deadline deadline = DeadlineAfter(milliseconds);
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer follows pthread_mutex_lock and _trylock (an abandoned mutex included)
  // but not the timed lock, so its builds poll instead.
  for (;;) {
    const int rc = pthread_mutex_trylock(mutex);
    if (rc != EBUSY) return rc;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > deadline->tv_sec ||
        (now.tv_sec == deadline->tv_sec && now.tv_nsec >= deadline->tv_nsec))
      return ETIMEDOUT;
    // Polls every half millisecond, so the wait may end up to that much after the deadline.
    const timespec pause{0, 500000};
    nanosleep(&pause, nullptr);
  }
#else
  return pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &*deadline);
#endif
}

// Zero means a single try, where EBUSY becomes WAIT_TIMEOUT. INFINITE blocks without a deadline.
uint32_t WaitMutex(KernelObject& object, uint32_t milliseconds) {
  pthread_mutex_t* mutex = &object.header().mutex;
  int rc;
  if (milliseconds == 0) {
    rc = pthread_mutex_trylock(mutex);
  } else if (milliseconds == INFINITE) {
    rc = pthread_mutex_lock(mutex);
  } else {
    rc = LockMutexUntil(mutex, milliseconds);
  }
  switch (rc) {
    case 0:
      NoteMutexAcquired(object, false);
      return WAIT_OBJECT_0;
    case EOWNERDEAD:
      // Marks the state usable again; unlocking an EOWNERDEAD mutex without this would leave it
      // unrecoverable for every later locker.
      pthread_mutex_consistent(mutex);
      NoteMutexAcquired(object, true);
      return WAIT_ABANDONED;
    case EBUSY:
    case ETIMEDOUT:
      return WAIT_TIMEOUT;
    default:
      SetLastError(Win32ErrorFromErrno(rc));
      return WAIT_FAILED;
  }
}

bool ReleaseMutexObject(KernelObject& object) {
  const pid_t self = gettid();
  if (object.owner_tid.load(std::memory_order_relaxed) != self) {
    SetLastError(ERROR_NOT_OWNER);
    return false;
  }
  // Holds the pin's reference until return. Dropping it before the unlock could destroy the object
  // and unmap the header that pthread_mutex_unlock still touches.
  ObjectPtr unpinned;  // dropped after the unlock, when this was the last ownership
  const uint32_t depth = object.owner_depth;
  if (depth <= 1) {
    object.owner_depth = 0;
    object.owner_tid.store(0, std::memory_order_relaxed);
    unpinned = object.Unpin();
  } else {
    object.owner_depth = depth - 1;
  }
  // Ownership is cleared before the unlock; once unlocked, another thread of this process may take
  // the mutex and write owner_tid itself.
  if (pthread_mutex_unlock(&object.header().mutex) != 0) {
    // Only a thread id reused after its owner died gets here: the mutex was never ours.
    object.owner_depth = depth;
    // Restores the exact state from before the call: depth, owner and pin.
    if (depth <= 1) {
      object.owner_tid.store(self, std::memory_order_relaxed);
      object.Pin();
    }
    SetLastError(ERROR_NOT_OWNER);
    return false;
  }
  return true;
}

// ---- semaphore ----

uint32_t WaitSemaphore(KernelObject& object, uint32_t milliseconds) {
  // Decrements only a positive count, by compare-exchange, so concurrent takers never drive it
  // below zero.
  auto& state = object.header().semaphore;
  std::atomic_ref<int32_t> count(state.count);
  std::atomic_ref<int32_t> waiters(state.waiters);
  const Deadline deadline = milliseconds == 0 ? Deadline() : DeadlineAfter(milliseconds);
  for (;;) {
    int32_t current = count.load();
    while (current > 0) {
      if (count.compare_exchange_weak(current, current - 1)) return WAIT_OBJECT_0;
    }
    if (milliseconds == 0) return WAIT_TIMEOUT;
    waiters.fetch_add(1);
    // Sleeps only while the count is still 0. Any post in between makes the futex return, and the
    // loop tries again.
    const FutexResult result = FutexWait(&state.count, 0, deadline);
    waiters.fetch_sub(1);
    // One last try after the deadline catches a post that raced with the timeout.
    if (result == FutexResult::kTimedOut) {
      current = count.load();
      while (current > 0) {
        if (count.compare_exchange_weak(current, current - 1)) return WAIT_OBJECT_0;
      }
      return WAIT_TIMEOUT;
    }
  }
}

bool PostSemaphore(KernelObject& object, int32_t release_count, int32_t* previous_count) {
  // Zero or negative counts are refused before the shared state is touched.
  if (release_count <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  auto& state = object.header().semaphore;
  std::atomic_ref<int32_t> count(state.count);
  const int32_t maximum = state.maximum;
  int32_t current = count.load();
  do {
    // Written as a subtraction so the sum cannot overflow int32. With maximum 5, current 3 and
    // release 3, the test is 3 > 2: ERROR_TOO_MANY_POSTS, count unchanged. A failed exchange
    // reloads `current`, and the test is made again.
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

// ---- event ----
// The event word holds the signalled state in bit 0 and, above it, a count of SetEvent calls:
// a manual-reset event releases everyone who was waiting when it was set, even when it is reset
// before they run.

constexpr uint32_t kSignalled = 1;

// Manual reset: true when signalled now, or when the set count above bit 0 differs from the one
// seen at the wait's start. Auto reset: clears bit 0 by compare-exchange, so each set releases one
// waiter. With first 4, a SetEvent makes 7, a ResetEvent makes 6; 6>>1 is 3, not 2, so the waiter
// is released.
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

uint32_t WaitEvent(KernelObject& object, uint32_t milliseconds) {
  auto& state = object.header().event;
  std::atomic_ref<int32_t> word(state.signalled);
  std::atomic_ref<int32_t> waiters(state.waiters);
  // Captured once, so a set-then-reset during a wait of several rounds still releases a
  // manual-reset waiter.
  const auto first = uint32_t(word.load());
  const Deadline deadline = milliseconds == 0 ? Deadline() : DeadlineAfter(milliseconds);
  for (;;) {
    if (TryTakeEvent(object, first)) return WAIT_OBJECT_0;
    if (milliseconds == 0) return WAIT_TIMEOUT;
    const int32_t seen = word.load();
    // Seen signalled but not taken: another auto-reset waiter won the race in between, so it tries
    // again instead of sleeping.
    if (uint32_t(seen) & kSignalled) continue;
    waiters.fetch_add(1);
    // Sleeps only while the word still equals `seen`, so a set that lands after the load is not
    // missed.
    const FutexResult result = FutexWait(&state.signalled, seen, deadline);
    waiters.fetch_sub(1);
    if (result == FutexResult::kTimedOut)
      return TryTakeEvent(object, first) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  }
}

// Adds one to the count in bits 1 and up and sets bit 0. For example, 4 becomes ((2+1)<<1)|1 = 7.
void SignalEvent(KernelObject& object) {
  auto& state = object.header().event;
  std::atomic_ref<int32_t> word(state.signalled);
  auto current = word.load();
  while (!word.compare_exchange_weak(current, int32_t(((uint32_t(current) >> 1) + 1) << 1 | kSignalled))) {
  }
  if (std::atomic_ref<int32_t>(state.waiters).load() > 0)
    FutexWake(&state.signalled, state.manual_reset ? INT_MAX : 1);
}

// Clears bit 0 only; the count stays, so manual-reset waiters from before the set still see that
// it happened.
void ClearEvent(KernelObject& object) {
  std::atomic_ref<int32_t>(object.header().event.signalled).fetch_and(~int32_t(kSignalled));
}

uint32_t WaitObject(KernelObject& object, uint32_t milliseconds) {
  switch (object.type()) {
    case ObjectType::kMutex: return WaitMutex(object, milliseconds);
    case ObjectType::kSemaphore: return WaitSemaphore(object, milliseconds);
    case ObjectType::kEvent: return WaitEvent(object, milliseconds);
    // A file mapping cannot be waited on.
    case ObjectType::kFileMapping: break;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return WAIT_FAILED;
}

}  // namespace

bool CloseHandle(HANDLE handle) {
  // Removes the handle from the table. When `object` was the last reference, leaving this function
  // runs the object's destructor, which unmaps it and removes its name if this process was the
  // last holder.
  ObjectPtr object = kernel_detail::TakeHandle(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}

uint32_t WaitForSingleObject(HANDLE handle, uint32_t milliseconds) {
  ObjectPtr object = kernel_detail::LookupHandle(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return WaitObject(*object, milliseconds);
}

// Signals and then waits as two separate steps, not as one atomic step; `alertable` is ignored.
uint32_t SignalObjectAndWait(HANDLE to_signal, HANDLE to_wait_on, uint32_t milliseconds,
                             bool /*alertable*/) {
  ObjectPtr signal = kernel_detail::LookupHandle(to_signal);
  ObjectPtr wait = kernel_detail::LookupHandle(to_wait_on);
  // Both handles are checked first, so a bad wait handle fails before anything is signalled.
  if (!signal || !wait) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  bool signalled = false;
  switch (signal->type()) {
    case ObjectType::kMutex: signalled = ReleaseMutexObject(*signal); break;
    case ObjectType::kSemaphore: signalled = PostSemaphore(*signal, 1, nullptr); break;
    case ObjectType::kEvent:
      SignalEvent(*signal);
      signalled = true;
      break;
    case ObjectType::kFileMapping: SetLastError(ERROR_INVALID_HANDLE); break;
  }
  // A failed signal returns with its own last error and no wait.
  if (!signalled) return WAIT_FAILED;
  return WaitObject(*wait, milliseconds);
}

HANDLE CreateMutexW(bool initial_owner, std::wstring_view name) {
  // The lambda runs inside CreateObject before it returns, so capturing `initial_owner` by
  // reference is sound.
  return Finish(kernel_detail::CreateObject(name, ObjectType::kMutex, 0, [&](KernelObject& object) {
    InitMutex(object, initial_owner);
  }));
}

HANDLE CreateMutexA(bool initial_owner, std::string_view name) {
  return CreateMutexW(initial_owner, Utf8ToWide(name));
}

HANDLE OpenMutexW(std::wstring_view name) {
  return Finish(kernel_detail::OpenObject(name, ObjectType::kMutex));
}

HANDLE OpenMutexA(std::string_view name) { return OpenMutexW(Utf8ToWide(name)); }

bool ReleaseMutex(HANDLE mutex) {
  ObjectPtr object = Expect(mutex, ObjectType::kMutex);
  return object && ReleaseMutexObject(*object);
}

HANDLE CreateSemaphoreW(int32_t initial_count, int32_t maximum_count, std::wstring_view name) {
  // Checked before the name is resolved, so bad counts fail even when the name already exists.
  if (maximum_count <= 0 || initial_count < 0 || initial_count > maximum_count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Finish(
      kernel_detail::CreateObject(name, ObjectType::kSemaphore, 0, [&](KernelObject& object) {
        // These counts apply only to a fresh semaphore; an existing one keeps its own count and
        // maximum.
        object.header().semaphore.count = initial_count;
        object.header().semaphore.maximum = maximum_count;
      }));
}

HANDLE OpenSemaphoreW(std::wstring_view name) {
  return Finish(kernel_detail::OpenObject(name, ObjectType::kSemaphore));
}

bool ReleaseSemaphore(HANDLE semaphore, int32_t release_count, int32_t* previous_count) {
  ObjectPtr object = Expect(semaphore, ObjectType::kSemaphore);
  return object && PostSemaphore(*object, release_count, previous_count);
}

HANDLE CreateEventW(bool manual_reset, bool initial_state, std::wstring_view name) {
  return Finish(kernel_detail::CreateObject(name, ObjectType::kEvent, 0, [&](KernelObject& object) {
    object.header().event.manual_reset = manual_reset ? 1 : 0;
    // Starts the set count at 0, with bit 0 as the initial state.
    object.header().event.signalled = initial_state ? int32_t(kSignalled) : 0;
  }));
}

HANDLE OpenEventW(std::wstring_view name) {
  return Finish(kernel_detail::OpenObject(name, ObjectType::kEvent));
}

bool SetEvent(HANDLE event) {
  ObjectPtr object = Expect(event, ObjectType::kEvent);
  if (!object) return false;
  SignalEvent(*object);
  return true;
}

bool ResetEvent(HANDLE event) {
  ObjectPtr object = Expect(event, ObjectType::kEvent);
  if (!object) return false;
  ClearEvent(*object);
  return true;
}

}  // namespace platform
