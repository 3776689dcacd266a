// A stop signal (SIGTERM, SIGINT or SIGHUP: a service manager, Ctrl+C, a logout) ends the run
// the way a lost display does: the engine is cancelled (a partial download stays for the next
// run), the self-update's download is dropped, the window closes, nothing more is started, the
// shut-down runs (firewall rule removed, log closed), the process's kernel objects are released,
// and the installer ends by that signal. The standard error says so, and names no failure code.
// The signals are taken by the watcher of platform/process/stop_signals.h, which main starts
// before anything else and which kills a running setup program's whole group first. Signals
// that come together (a logout's SIGTERM and SIGHUP, a burst) are one stop; only a deliberate
// request (SIGQUIT, or a second Ctrl+C a second or more after the first) ends the process at
// once, after NoteEndAtOnce.
//
// Main thread, apart from the cancel, which runs on the watcher's handler thread.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "src/impl/install_notify.h"

namespace mirolan {

// While it lives, a stop signal cancels the run through the front end (IInstallNotify::Cancel:
// the window closes, the engine stops its download) and logs the stop. A stop taken before it
// was made is logged and cancels at once. Its end waits for a cancel under way.
class StopRoute {
 public:
  explicit StopRoute(std::weak_ptr<IInstallNotify> front_end);
  ~StopRoute();
  StopRoute(const StopRoute&) = delete;
  StopRoute& operator=(const StopRoute&) = delete;

 private:
  static void OnStop(int signal, void* context);

  std::weak_ptr<IInstallNotify> front_end_;
  std::atomic<bool> stopped_{false};
};

// Logs a stop taken while no run was under way (start-up); true when one was.
bool StoppedBeforeRun();

// The end-at-once note (platform::SetEndAtOnceNote): gives back the kernel objects' names and
// says on the standard error that the installer ended at once and what the next run clears (the
// firewall rule, what a killed holder of a kernel object left, a partial download).
void NoteEndAtOnce(int signal);

// How long the end of a stopped run waits for the newer installer of a self-update, which was
// passed the stop and shuts down in order itself.
inline constexpr std::chrono::milliseconds kNewerInstallerStopWait{20000};

// After shut-down: when a stop signal was taken, releases the process's kernel objects (and
// what the setup programs it killed left), waits for a newer installer the run had started
// (kNewerInstallerStopWait at most) and says how it ended, says on the standard error that the
// installer shut down after the stop and ends the process by that signal. Returns otherwise.
void EndIfStopped();

}  // namespace mirolan
