// mirolan-ipc: the shared-memory IPC channels of $MIROLAN_ROOT for tests, scripts and people.
#include <iostream>
#include <string>
#include <vector>

#include "platform/kernel/root_objects.h"
#include "platform/process/stop_signals.h"
#include "tools/mirolan-ipc/commands.h"

namespace {

// A command that has nothing to end in order ends at once, its objects released (listen ends
// its loop instead).
void EndAtOnce(int, void*) {
  platform::ReleaseObjectsBeforeSignalEnd();
  platform::EndByStopSignal();
}

}  // namespace

int main(int argc, char** argv) {
  // Before the channels start any thread.
  platform::WatchStopSignals();
  platform::SetStopHandler(EndAtOnce, nullptr);
  std::vector<std::string> args(argv + 1, argv + argc);
  const int status = mirolan_ipc::Run(args, std::cout, std::cerr);
  std::cout.flush();
  return status;
}
