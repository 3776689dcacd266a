// Stop signals that come together are one stop: a logout's SIGTERM and SIGHUP, a burst from a
// closed terminal or a session manager, Ctrl+C pressed twice in a row, each arriving while the
// installer downloads. Each run ends in order (log closed, firewall rule removed, no kernel
// object of the root left, the partial download kept) and then by the signal of the stop (one
// of those sent), and its standard error names that signal and no failure code.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/src/boot/stopped_run.h"
#include "tests/support/test_util/scoped_machine_root.h"

namespace boot_test {
namespace {


class StopBurstProcessTest : public StoppedRunTest {};

TEST_F(StopBurstProcessTest, SignalsThatComeTogetherAreOneOrderlyStop) {
  StartBackend();
  struct Case {
    const char* name;
    std::vector<int> signals;  // sent in order
    std::chrono::milliseconds gap;
  };
  const std::vector<Case> cases = {
      {"sigterm_then_sighup", {SIGTERM, SIGHUP}, std::chrono::milliseconds(0)},
      {"hundred_sighups", std::vector<int>(100, SIGHUP), std::chrono::milliseconds(0)},
      {"sigint_then_sigterm", {SIGINT, SIGTERM}, std::chrono::milliseconds(0)},
      {"sigint_twice", {SIGINT, SIGINT}, std::chrono::milliseconds(50)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InstallerRun run = NewRun(c.name);
    test_support::ScopedMachineRoot machine_root(run.root());
    ChildProgram installer;
    ASSERT_TRUE(StartDownloading(installer, run, "--mode=2")) << run.Stderr();
    for (const int signal : c.signals) {
      installer.Kill(signal);
      std::this_thread::sleep_for(c.gap);
    }
    const ExitStatus status = installer.Wait(std::chrono::seconds(60));
    EXPECT_FALSE(status.exited) << run.Stderr();
    // Of signals pending together the system hands over the lowest first: either is the stop.
    EXPECT_NE(std::find(c.signals.begin(), c.signals.end(), status.code), c.signals.end())
        << "ended by " << status.code << ": " << run.Stderr();
    ExpectStopSaid(run, status.code);
    ExpectEndedInOrder(run);
  }
}

}  // namespace
}  // namespace boot_test
