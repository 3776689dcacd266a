// The run's answer to a stop signal (see stop_signal.h).
#include "src/boot/stop_signal.h"

#include <string.h>

#include <iostream>
#include <string>

#include "common/log/logger.h"
#include "platform/kernel/root_objects.h"
#include "platform/process/stop_signals.h"
#include "src/boot/boot.h"

namespace mirolan {
namespace {

void SayStopped(int signal) {
  const char* abbreviation = ::sigabbrev_np(signal);
  const std::string name =
      abbreviation != nullptr ? std::string("SIG") + abbreviation : std::to_string(signal);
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

void EndIfStopped() {
  if (platform::StopSignalTaken() == 0) return;
  platform::ReleaseObjectsBeforeSignalEnd();
  platform::EndByStopSignal();
}

}  // namespace mirolan
