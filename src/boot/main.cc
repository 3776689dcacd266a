// The installer's entry: the command line was parsed before main, during static
// initialisation (GlobalConfig), so only the module is handed on. A stop signal ends the run in
// order and then the process by that signal (stop_signal.h).
#include "platform/process/stop_signals.h"
#include "platform/resources/resources.h"
#include "src/boot/boot.h"
#include "src/boot/stop_signal.h"

int main() {
  // Before any thread starts, so that every thread leaves the stop signals to the watcher.
  platform::WatchStopSignals();
  platform::SetEndAtOnceNote(mirolan::NoteEndAtOnce);
  const int exit_code = mirolan::WinMain(platform::GetModuleHandleW(nullptr), nullptr, "", 1);
  mirolan::EndIfStopped();
  return exit_code;
}
