#include "platform/process/stop_groups.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace platform {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// Free slots hold 0. Read by the signal handler, so lock-free atomics only.
std::atomic<pid_t> g_groups[kMaxStopGroups];
static_assert(std::atomic<pid_t>::is_always_lock_free);

void EndGroupsThenStop(int signal_number) {
  const int saved_errno = errno;
  for (const std::atomic<pid_t>& slot : g_groups) {
    const pid_t group = slot.load();
    if (group > 0) ::kill(-group, SIGKILL);
  }
  // SA_RESETHAND put the default action back on entry; the signal, blocked while this handler
  // runs, takes that action as soon as it returns.
  ::raise(signal_number);
  errno = saved_errno;
}

void SetHandlers() {
  for (const int signal_number : kStopSignals) {
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction stop {};
    stop.sa_handler = EndGroupsThenStop;
    sigfillset(&stop.sa_mask);
    stop.sa_flags = SA_RESETHAND | SA_RESTART;
    ::sigaction(signal_number, &stop, nullptr);
  }
}

}  // namespace

int AddStopGroup(pid_t group) {
  if (group <= 0) return EINVAL;
  static std::once_flag handlers_set;
  std::call_once(handlers_set, SetHandlers);
  for (std::atomic<pid_t>& slot : g_groups) {
    pid_t free_slot = 0;
    if (slot.compare_exchange_strong(free_slot, group)) return 0;
  }
  return ENOMEM;
}

void RemoveStopGroup(pid_t group) {
  if (group <= 0) return;
  for (std::atomic<pid_t>& slot : g_groups) {
    pid_t listed = group;
    if (slot.compare_exchange_strong(listed, 0)) return;
  }
}

}  // namespace platform
