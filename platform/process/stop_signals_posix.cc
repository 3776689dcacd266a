#include "platform/process/stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/process/stop_groups.h"

namespace platform {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// Never destroyed: the watcher and a handler's thread may still run while the process exits.
struct StopState {
  std::atomic<int> taken{0};
  std::mutex taken_mutex;  // with `taken_changed`, for the waiters
  std::condition_variable taken_changed;
  std::mutex handler_mutex;  // guards the two below; held while the handler runs
  StopHandler handler = nullptr;
  void* context = nullptr;
};

StopState& State() {
  static auto* state = new StopState;
  return *state;
}

// The signal's default action, taken on this thread: pending here while blocked, delivered as
// soon as it is unblocked.
void EndBy(int signal_number) {
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  ::sigaction(signal_number, &defaults, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal_number);
  ::raise(signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  // Every stop signal's default action ends the process; this is not reached.
  std::_Exit(128 + signal_number);
}

void RunHandler(int signal_number) {
  StopState& state = State();
  std::lock_guard lock(state.handler_mutex);
  if (state.handler != nullptr) state.handler(signal_number, state.context);
}

[[noreturn]] void Watch(sigset_t watched) {
  StopState& state = State();
  for (;;) {
    int signal_number = 0;
    if (::sigwait(&watched, &signal_number) != 0) continue;
    KillStopGroups();
    if (signal_number == SIGQUIT || state.taken.load() != 0) EndBy(signal_number);
    {
      std::lock_guard lock(state.taken_mutex);
      state.taken.store(signal_number);
    }
    state.taken_changed.notify_all();
    // The handler may block (a cancel that waits for a download to stop); the watcher must
    // stay free for a second signal.
    try {
      std::thread(RunHandler, signal_number).detach();
    } catch (const std::system_error&) {
      RunHandler(signal_number);
    }
  }
}

}  // namespace

void WatchStopSignals() {
  static std::once_flag started;
  std::call_once(started, [] {
    sigset_t watched;
    sigemptyset(&watched);
    bool any = false;
    for (const int signal_number : kStopSignals) {
      struct sigaction current {};
      if (::sigaction(signal_number, nullptr, &current) != 0) continue;
      if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
      sigaddset(&watched, signal_number);
      any = true;
    }
    if (!any) return;
    State();
    ::pthread_sigmask(SIG_BLOCK, &watched, nullptr);
    try {
      std::thread(Watch, watched).detach();
    } catch (const std::system_error&) {
      // No watcher: the signals keep their default action.
      ::pthread_sigmask(SIG_UNBLOCK, &watched, nullptr);
    }
  });
}

void SetStopHandler(StopHandler handler, void* context) {
  StopState& state = State();
  std::lock_guard lock(state.handler_mutex);
  state.handler = handler;
  state.context = context;
}

int StopSignalTaken() { return State().taken.load(); }

int WaitForStopSignal(std::optional<std::chrono::milliseconds> timeout) {
  StopState& state = State();
  std::unique_lock lock(state.taken_mutex);
  const auto taken = [&state] { return state.taken.load() != 0; };
  if (timeout) {
    state.taken_changed.wait_for(lock, *timeout, taken);
  } else {
    state.taken_changed.wait(lock, taken);
  }
  return state.taken.load();
}

void EndByStopSignal() {
  if (const int signal_number = StopSignalTaken(); signal_number != 0) EndBy(signal_number);
}

}  // namespace platform
