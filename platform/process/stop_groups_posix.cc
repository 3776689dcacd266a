/*
 * Keeps the listed groups in a fixed array of atomic slots, where 0 marks a free slot, so adding,
 * removing and killing take no lock and the stop-signal watcher can kill while other threads
 * change the list.
 */
#include "platform/process/stop_groups.h"

#include <signal.h>

#include <atomic>
#include <cerrno>

namespace platform {
namespace {

// Free slots hold 0.
std::atomic<pid_t> g_groups[kMaxStopGroups];
static_assert(std::atomic<pid_t>::is_always_lock_free);

}  // namespace

int AddStopGroup(pid_t group) {
  if (group <= 0) return EINVAL;
  for (std::atomic<pid_t>& slot : g_groups) {
    pid_t free_slot = 0;
    // Claims the first slot still holding 0; the same id added twice takes two slots.
    if (slot.compare_exchange_strong(free_slot, group)) return 0;
  }
  return ENOMEM;
}

void RemoveStopGroup(pid_t group) {
  if (group <= 0) return;
  for (std::atomic<pid_t>& slot : g_groups) {
    pid_t listed = group;
    // Clears only the first slot holding `group`.
    if (slot.compare_exchange_strong(listed, 0)) return;
  }
}

void KillStopGroups() {
  for (const std::atomic<pid_t>& slot : g_groups) {
    const pid_t group = slot.load();
    if (group > 0) ::kill(-group, SIGKILL);
  }
}

}  // namespace platform
