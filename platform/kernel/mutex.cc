// Mutexes: robust, recursive, process-shared pthread mutexes in the object's shared header.
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/wide.h"
#include "platform/base/win32_error.h"
#include "platform/kernel/futex.h"
#include "platform/kernel/handle_table.h"
#include "platform/kernel/sync_internal.h"

namespace platform {
namespace kernel_detail {
namespace {

// Records that the calling thread now owns the mutex (once more). After an abandoned owner the
// count starts over, whoever that owner was.
void NoteMutexAcquired(KernelObject& object, bool abandoned) {
  const pid_t self = gettid();
  if (abandoned || object.owner_tid.load(std::memory_order_relaxed) != self) {
    object.owner_tid.store(self, std::memory_order_relaxed);
    object.owner_depth = 1;
  } else {
    ++object.owner_depth;
  }
  object.Pin();
}

void InitMutex(KernelObject& object, bool initial_owner) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&object.header().mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  if (initial_owner && pthread_mutex_trylock(&object.header().mutex) == 0)
    NoteMutexAcquired(object, false);
}

int LockMutexUntil(pthread_mutex_t* mutex, uint32_t milliseconds) {
  const Deadline deadline = DeadlineAfter(milliseconds);
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer follows pthread_mutex_lock and _trylock (an abandoned mutex included)
  // but not the timed lock, so its builds poll instead.
  for (;;) {
    const int rc = pthread_mutex_trylock(mutex);
    if (rc != EBUSY) return rc;
    if (DeadlinePassed(deadline)) return ETIMEDOUT;
    const timespec pause{0, 500000};
    nanosleep(&pause, nullptr);
  }
#else
  return pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &*deadline);
#endif
}

}  // namespace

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
  std::shared_ptr<KernelObject>
      unpinned;  // dropped after the unlock, when this was the last ownership
  const uint32_t depth = object.owner_depth;
  if (depth <= 1) {
    object.owner_depth = 0;
    object.owner_tid.store(0, std::memory_order_relaxed);
    unpinned = object.Unpin();
  } else {
    object.owner_depth = depth - 1;
  }
  if (pthread_mutex_unlock(&object.header().mutex) != 0) {
    // Only a thread id reused after its owner died gets here: the mutex was never ours.
    object.owner_depth = depth;
    if (depth <= 1) {
      object.owner_tid.store(self, std::memory_order_relaxed);
      object.Pin();
    }
    SetLastError(ERROR_NOT_OWNER);
    return false;
  }
  return true;
}

}  // namespace kernel_detail

HANDLE CreateMutexW(bool initial_owner, std::wstring_view name) {
  return kernel_detail::HandleFromAcquired(kernel_detail::CreateObject(
      name, kernel_detail::ObjectType::kMutex, 0, [&](kernel_detail::KernelObject& object) {
        kernel_detail::InitMutex(object, initial_owner);
      }));
}

HANDLE CreateMutexA(bool initial_owner, std::string_view name) {
  return CreateMutexW(initial_owner, Utf8ToWide(name));
}

HANDLE OpenMutexW(std::wstring_view name) {
  return kernel_detail::HandleFromAcquired(
      kernel_detail::OpenObject(name, kernel_detail::ObjectType::kMutex));
}

HANDLE OpenMutexA(std::string_view name) { return OpenMutexW(Utf8ToWide(name)); }

bool ReleaseMutex(HANDLE mutex) {
  auto object = kernel_detail::ExpectHandle(mutex, kernel_detail::ObjectType::kMutex);
  return object && kernel_detail::ReleaseMutexObject(*object);
}

}  // namespace platform
