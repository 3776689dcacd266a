// The installer's entry: the command line was parsed before main, during static
// initialisation (GlobalConfig), so only the module is handed on. A stop signal ends the run in
// order and then the process by that signal (stop_signal.h).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "platform/kernel/root_objects.h"
#include "platform/process/standard_streams.h"
#include "platform/process/stop_signals.h"
#include "platform/resources/resources.h"
#include "report/reporter.h"
#include "src/boot/boot.h"
#include "src/boot/stop_signal.h"

int main() {
  platform::OpenClosedStandardStreams();
  // A stream whose reader has gone (`installer 2>&1 | tee log` after Ctrl+C, a closed terminal)
  // makes a write fail with EPIPE: the line is lost, the run goes on to its orderly end. What the
  // installer starts gets SIGPIPE as the installer itself got it (start_signals.h).
  ::signal(SIGPIPE, SIG_IGN);
  // Before any thread starts, so that every thread leaves the stop signals to the watcher.
  platform::WatchStopSignals();
  platform::SetEndAtOnceNote(mirolan::NoteEndAtOnce);
  const int exit_code = mirolan::WinMain(platform::GetModuleHandleW(nullptr), nullptr, "", 1);
  mirolan::EndIfStopped();
  // A start-up probe that outlived the shut-down's bounded wait still runs inside a library
  // (the graphics driver's). The libraries' clean-up at exit must not run under it: the process
  // ends as a Windows process does, its other threads gone before any library is torn down. The
  // shut-down is over (log closed, rule removed); what the exit handlers would still do for the
  // kernel objects is done here.
  if (report::EarlyReportsRunning()) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    platform::ReleaseObjectsBeforeSignalEnd();
    ::_exit(exit_code);
  }
  return exit_code;
}
