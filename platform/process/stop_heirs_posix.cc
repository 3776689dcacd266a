/*
 * Keeps the heirs in a mutex-guarded vector that is never destroyed. Adding appends, duplicates
 * included, and removing erases the first match. Passing a stop signals every listed pid while
 * holding the lock, so a removal waits until the signals are sent.
 */
#include "platform/process/stop_heirs.h"

#include <signal.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace platform {
namespace {

struct Heirs {
  std::mutex mutex;
  std::vector<pid_t> pids;
};

// Never destroyed: the watcher may pass a stop on while the process exits.
Heirs& List() {
  static auto* heirs = new Heirs;
  return *heirs;
}

}  // namespace

void AddStopHeir(pid_t pid) {
  if (pid <= 0) return;
  Heirs& heirs = List();
  std::lock_guard lock(heirs.mutex);
  heirs.pids.push_back(pid);
}

void RemoveStopHeir(pid_t pid) {
  Heirs& heirs = List();
  std::lock_guard lock(heirs.mutex);
  const auto listed = std::find(heirs.pids.begin(), heirs.pids.end(), pid);
  if (listed != heirs.pids.end()) heirs.pids.erase(listed);
}

void PassStopToHeirs(int signal) {
  Heirs& heirs = List();
  std::lock_guard lock(heirs.mutex);
  for (const pid_t pid : heirs.pids) ::kill(pid, signal);
}

}  // namespace platform
