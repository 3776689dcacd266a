#include "platform/process/stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "platform/base/thread_start.h"
#include "platform/process/stop_groups.h"
#include "platform/process/stop_heirs.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// How long an end at once waits for a program start under way before it goes anyway.
constexpr std::chrono::milliseconds kStartGateWaitAtOnce{200};

// Never destroyed: the watcher and a handler's thread may still run while the process exits.
struct StopState {
  std::atomic<int> taken{0};
  std::atomic<bool> flag{false};  // set with `taken`
  Clock::time_point taken_at;     // the watcher's own
  // Held shared while a program starts, whole by the watcher while it takes a stop.
  std::shared_timed_mutex start_gate;
  std::mutex taken_mutex;  // with `taken_changed`, for the waiters
  std::condition_variable taken_changed;
  std::mutex handler_mutex;  // guards the two below; held while the handler runs
  StopHandler handler = nullptr;
  void* context = nullptr;
  std::atomic<EndAtOnceNote> note{nullptr};
};

StopState& State() {
  static auto* state = new StopState;
  return *state;
}

// The signal's default action, taken on this thread: pending here while blocked, delivered as
// soon as it is unblocked.
[[noreturn]] void EndBy(int signal_number) {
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

// A deliberate request: no program starts from here (a start under way gets a moment to finish,
// so its group is listed), the groups are killed, the note runs, the process ends.
[[noreturn]] void EndAtOnce(int signal_number) {
  StopState& state = State();
  std::unique_lock gate(state.start_gate, std::defer_lock);
  (void)gate.try_lock_for(kStartGateWaitAtOnce);
  state.flag.store(true);
  PassStopToHeirs(signal_number);
  KillStopGroups();
  if (const EndAtOnceNote note = state.note.load()) note(signal_number);
  EndBy(signal_number);
}

bool DeliberateRequest(int signal_number, const StopState& state) {
  if (signal_number == SIGQUIT) return true;
  return signal_number == SIGINT && state.taken.load() != 0 &&
         Clock::now() - state.taken_at >= kDeliberateRepeat;
}

void RunHandler(int signal_number) {
  StopState& state = State();
  std::lock_guard lock(state.handler_mutex);
  if (state.handler != nullptr) state.handler(signal_number, state.context);
}

void Take(int signal_number) {
  StopState& state = State();
  {
    // Waits for the programs starting now: once they are started (and listed), none follows.
    std::unique_lock gate(state.start_gate);
    std::lock_guard lock(state.taken_mutex);
    state.taken.store(signal_number);
    state.flag.store(true);
  }
  state.taken_at = Clock::now();
  KillStopGroups();
  // After the gate: a program started until then is listed, and none starts from here.
  PassStopToHeirs(signal_number);
  state.taken_changed.notify_all();
  // The handler may block (a cancel that waits for a download to stop); the watcher must stay
  // free for the signals that follow. Without a thread it runs here, and they wait.
  if (!StartDetachedThread([signal_number] { RunHandler(signal_number); })) {
    RunHandler(signal_number);
  }
}

[[noreturn]] void Watch(sigset_t watched) {
  StopState& state = State();
  for (;;) {
    int signal_number = 0;
    if (::sigwait(&watched, &signal_number) != 0) continue;
    KillStopGroups();
    if (DeliberateRequest(signal_number, state)) EndAtOnce(signal_number);
    // Any later one joins the stop under way (and reaches the heirs as the first did).
    if (state.taken.load() == 0) {
      Take(signal_number);
    } else {
      PassStopToHeirs(signal_number);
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
    if (!StartDetachedThread([watched] { Watch(watched); })) {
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

void SetEndAtOnceNote(EndAtOnceNote note) { State().note.store(note); }

int StopSignalTaken() { return State().taken.load(); }

const std::atomic<bool>& StopFlag() { return State().flag; }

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

StartGate::StartGate() {
  State().start_gate.lock_shared();
  stopped_ = State().flag.load();
}

StartGate::~StartGate() { State().start_gate.unlock_shared(); }

}  // namespace platform
