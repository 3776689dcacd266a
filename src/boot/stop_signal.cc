// The run's answer to a stop signal (see stop_signal.h).
#include "src/boot/stop_signal.h"

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "common/log/logger.h"
#include "platform/kernel/root_objects.h"
#include "platform/process/stop_signals.h"
#include "src/boot/boot.h"
#include "src/tool/self_update.h"

namespace mirolan {
namespace {

std::string SignalName(int signal) {
  const char* abbreviation = ::sigabbrev_np(signal);
  return abbreviation != nullptr ? std::string("SIG") + abbreviation : std::to_string(signal);
}

// What became of the newer installer a self-update started before the stop, which was passed
// the stop: its end is the run's end, so it is waited for (bounded) and named.
void SayNewerInstallerEnd() {
  const std::optional<NewerInstallerEnd> newer = WaitForNewerInstaller(kNewerInstallerStopWait);
  if (!newer) return;
  std::string how;
  if (!newer->ended) {
    how = "has not ended " + std::to_string(kNewerInstallerStopWait.count() / 1000) +
          " s later; it goes on";
  } else if (newer->signal != 0) {
    how = "ended by " + SignalName(newer->signal);
  } else {
    how = "ended with exit code " + std::to_string(newer->exit_code);
  }
  std::cerr << kInstallerExecutable << ": the newer installer (pid " << newer->pid
            << ") had started; the stop was passed on to it, and it " << how << "\n";
}

void SayStopped(int signal) {
  const std::string name = SignalName(signal);
  Logger::Instance().Log("stopped by {}; the install stops", name);
  std::cerr << kInstallerExecutable << ": stopped by " << name
            << "; the install stops and the installer shuts down\n";
}

}  // namespace

StopRoute::StopRoute(std::weak_ptr<IInstallNotify> front_end) : front_end_(std::move(front_end)) {
  platform::SetStopHandler(&StopRoute::OnStop, this);
  // Taken before the handler was set, which is then not run for it.
  if (const int signal = platform::StopSignalTaken(); signal != 0) OnStop(signal, this);
}

StopRoute::~StopRoute() { platform::SetStopHandler(nullptr, nullptr); }

void StopRoute::OnStop(int signal, void* context) {
  auto* route = static_cast<StopRoute*>(context);
  // The handler and the constructor may both meet one stop.
  if (route->stopped_.exchange(true)) return;
  SayStopped(signal);
  if (auto front_end = route->front_end_.lock()) front_end->Cancel();
}

bool StoppedBeforeRun() {
  const int signal = platform::StopSignalTaken();
  if (signal != 0) SayStopped(signal);
  return signal != 0;
}

void NoteEndAtOnce(int signal) {
  platform::ReleaseObjectsBeforeSignalEnd();
  // Straight to the descriptor: another thread may hold the stream's lock.
  const char* abbreviation = ::sigabbrev_np(signal);
  char line[512];
  const int length = std::snprintf(
      line, sizeof line,
      "%s: ended at once by SIG%s, without its shut-down; the next run removes the firewall rule "
      "and clears what else was left\n",
      kInstallerExecutable, abbreviation != nullptr ? abbreviation : "?");
  if (length > 0) {
    const ssize_t written = ::write(STDERR_FILENO, line, std::min<size_t>(length, sizeof line - 1));
    (void)written;
  }
}

void EndIfStopped() {
  const int signal = platform::StopSignalTaken();
  if (signal == 0) return;
  platform::ReleaseObjectsBeforeSignalEnd();
  SayNewerInstallerEnd();
  std::cerr << kInstallerExecutable << ": stopped by " << SignalName(signal)
            << "; the installer shut down in order\n";
  platform::EndByStopSignal();
}

}  // namespace mirolan
