// Process and thread identity, and giving up the processor.
#include <sched.h>
#include <unistd.h>

#include "platform/kernel/kernel.h"

namespace platform {

uint32_t GetCurrentProcessId() { return uint32_t(getpid()); }

uint32_t GetCurrentThreadId() { return uint32_t(gettid()); }

bool SwitchToThread() {
  sched_yield();
  return true;
}

}  // namespace platform
