#include "platform/process/start_signals.h"

#include <pthread.h>

namespace platform {
namespace {

struct StartState {
  sigset_t ignored;
  sigset_t mask;
};

bool Ignored(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

// Every signal a disposition can be set for (the C library's own refuse, which is fine).
bool Settable(int signal_number) { return signal_number != SIGKILL && signal_number != SIGSTOP; }

StartState Record() {
  StartState state;
  sigemptyset(&state.ignored);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    struct sigaction current {};
    if (Settable(signal_number) && ::sigaction(signal_number, nullptr, &current) == 0 &&
        Ignored(current)) {
      sigaddset(&state.ignored, signal_number);
    }
  }
  ::pthread_sigmask(SIG_SETMASK, nullptr, &state.mask);
  return state;
}

const StartState& State() {
  static const StartState state = Record();
  return state;
}

// Before every ordinary static initialiser (101 is the earliest priority a program may use), so
// nothing the program does at start-up is taken for what it was started with; and long before a
// child's side of fork reads it, which must not run the initialisation itself.
__attribute__((constructor(101))) void RecordAtLoad() { State(); }

}  // namespace

const sigset_t& SignalsIgnoredAtStart() { return State().ignored; }

const sigset_t& SignalMaskAtStart() { return State().mask; }

bool SetStartSignals(posix_spawnattr_t* attr) {
  const StartState& state = State();
  sigset_t defaults;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&state.ignored, signal_number) != 1) continue;
    // Left out of the defaults, an ignored signal stays ignored across exec; one with a handler
    // would come out at its default.
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0 || !Ignored(current)) return false;
    sigdelset(&defaults, signal_number);
  }
  posix_spawnattr_setsigdefault(attr, &defaults);
  posix_spawnattr_setsigmask(attr, &state.mask);
  posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  return true;
}

void RestoreStartSignals() {
  const StartState& state = State();
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (!Settable(signal_number)) continue;
    struct sigaction action {};
    action.sa_handler = sigismember(&state.ignored, signal_number) == 1 ? SIG_IGN : SIG_DFL;
    ::sigaction(signal_number, &action, nullptr);
  }
  ::sigprocmask(SIG_SETMASK, &state.mask, nullptr);
}

}  // namespace platform
