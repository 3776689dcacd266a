// MirolanInstaller.exe stopped by a signal while it downloads (a service manager's SIGTERM, a
// Ctrl+C, a logout's SIGHUP): the run ends in order (log closed, firewall rule removed, no
// kernel object of the root left, the partial download kept) and the installer then ends by
// that signal. A deliberate second request ends it at once; a signal ignored at start stays
// ignored. Another process holding the registry store makes the end partial, not slow.
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/src/boot/stopped_run.h"
#include "tests/support/test_util/spawn.h"
#include "tests/support/test_util/scoped_machine_root.h"
#include "tests/support/ui_display/ui_display.h"

namespace {

namespace fs = std::filesystem;
using boot_test::ChildProgram;
using boot_test::ExitStatus;
using boot_test::InstallerRun;
using boot_test::ReadText;
using boot_test::StoppedRunTest;

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The threads of `pid` that would take a stop signal themselves: those that leave one unblocked
// (their /proc task files' SigBlk), as "name (tid)", apart from the one thread that waits for
// them in sigwait (which unblocks them while it waits), given as "watcher" however many there are.
std::vector<std::string> ThreadsTakingStopSignals(pid_t pid) {
  std::vector<std::string> threads;
  std::error_code ec;
  const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  for (const auto& task : fs::directory_iterator(tasks, ec)) {
    std::string in_call;
    std::getline(std::ifstream(task.path() / "syscall"), in_call);
    if (in_call.rfind(std::to_string(SYS_rt_sigtimedwait) + " ", 0) == 0) {
      threads.push_back("watcher");
      continue;
    }
    std::ifstream status(task.path() / "status");
    std::string name;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Name:", 0) == 0) name = line.substr(6);
      if (line.rfind("SigBlk:", 0) != 0) continue;
      const unsigned long long blocked = std::stoull(line.substr(7), nullptr, 16);
      for (const int signal : kStopSignals) {
        if ((blocked & (1ULL << (signal - 1))) != 0) continue;
        threads.push_back(name + " (" + task.path().filename().string() + ")");
        break;
      }
    }
  }
  return threads;
}

class StopSignalProcessTest : public StoppedRunTest {};

// Each stop signal, at its default action, 5 s into a slow download: silent runs, and a window
// run for SIGTERM (its window closes with the run). The time from the signal to the end is
// recorded (signal_to_exit_ms_<signal>_<mode>).
TEST_F(StopSignalProcessTest, StopWhileDownloading_EndsInOrderThenByThatSignal) {
  StartBackend();
  test_support::XServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb could not be started";
  struct Case {
    int signal;
    const char* mode;
  };
  for (const Case c : {Case{SIGTERM, "--mode=2"}, Case{SIGINT, "--mode=2"},
                       Case{SIGHUP, "--mode=2"}, Case{SIGTERM, "--mode=1"}}) {
    const std::string name = std::string(sigabbrev_np(c.signal)) + "_" + (c.mode + 7);
    SCOPED_TRACE(name);
    const InstallerRun run = NewRun(name);
    test_support::ScopedMachineRoot machine_root(run.root());
    ChildProgram installer;
    ASSERT_TRUE(StartDownloading(installer, run, c.mode, server.display())) << run.Stderr();
    EXPECT_TRUE(utils::FirewallRuleProgram(boot_test::kFirewallRule).has_value()) << "the run holds its rule";
    EXPECT_EQ(ThreadsTakingStopSignals(installer.pid()), std::vector<std::string>{"watcher"})
        << "one thread waits for the stop signals, and no other would take one";

    long long took = 0;
    const ExitStatus status =
        SignalAndWait(installer, c.signal, name, std::chrono::seconds(60), took);
    EXPECT_FALSE(status.exited) << run.Stderr();
    EXPECT_EQ(status.code, c.signal) << run.Stderr();
    ExpectStopSaid(run, c.signal);
    ExpectEndedInOrder(run);
  }
}

// A deliberate request during the orderly end ends the installer at once, by that signal: a
// second Ctrl+C well after the first stop, or SIGQUIT. It says so; what it leaves (the firewall
// rule) the next run clears. A signal ignored at start (nohup) stays ignored, and a later one
// still ends the run in order.
TEST_F(StopSignalProcessTest, DeliberateSecondRequestEndsAtOnceAndAnIgnoredOneStaysIgnored) {
  StartBackend();
  struct Case {
    const char* name;
    int second;
    std::chrono::milliseconds after;
  };
  for (const Case c : {Case{"second_sigint", SIGINT, std::chrono::milliseconds(1500)},
                       Case{"sigquit", SIGQUIT, std::chrono::milliseconds(0)}}) {
    SCOPED_TRACE(c.name);
    const InstallerRun run = NewRun(c.name);
    test_support::ScopedMachineRoot machine_root(run.root());
    ChildProgram installer;
    ASSERT_TRUE(StartDownloading(installer, run, "--mode=2")) << run.Stderr();
    installer.Kill(SIGTERM);
    std::this_thread::sleep_for(c.after);
    installer.Kill(c.second);
    const ExitStatus status = installer.Wait(std::chrono::seconds(60));
    EXPECT_FALSE(status.exited) << run.Stderr();
    EXPECT_EQ(status.code, c.second) << "the second request ended it: " << run.Stderr();
    EXPECT_NE(run.Stderr().find(std::string("ended at once by SIG") + sigabbrev_np(c.second)),
              std::string::npos)
        << run.Stderr();

    ExpectNextRunClears(run);
  }
  {
    const InstallerRun run = NewRun("nohup");
    test_support::ScopedMachineRoot machine_root(run.root());
    ChildProgram installer;
    ASSERT_TRUE(StartDownloading(installer, run, "--mode=2", "", {"/usr/bin/nohup"}))
        << run.Stderr();
    installer.Kill(SIGHUP);
    const ExitStatus ignored = installer.Wait(std::chrono::seconds(2));
    EXPECT_EQ(ignored.code, -1) << "SIGHUP was ignored at start: " << run.Stderr();
    EXPECT_EQ(ReadText(run.log_file()).find("stopped by"), std::string::npos);
    installer.Kill(SIGTERM);
    const ExitStatus status = installer.Wait(std::chrono::seconds(60));
    EXPECT_FALSE(status.exited) << run.Stderr();
    EXPECT_EQ(status.code, SIGTERM) << run.Stderr();
    ExpectEndedInOrder(run);
  }
}

// A stop while another process holds the registry store (a backup, a second tool): the end does
// not wait for the store beyond its bound. The shut-down's registry work gives up after a few
// seconds in all; what it could not take back (the firewall rule, the product key) the standard
// error's last line and the log name, and the next run clears it.
TEST_F(StopSignalProcessTest, StopWhileTheRegistryStoreIsHeld_EndsInPartWithinItsBound) {
  StartBackend();
  const InstallerRun run = NewRun("store-held");
  test_support::ScopedMachineRoot machine_root(run.root());
  ChildProgram installer;
  ASSERT_TRUE(StartDownloading(installer, run, "--mode=2")) << run.Stderr();
  const fs::path ready = run.dir / "lock-held";
  const pid_t holder = test_support::Spawn(
      {REGISTRY_LOCK_HOLDER, (run.root() / "registry" / "registry.db").string(), ready.string()});
  ASSERT_GT(holder, 0);
  const test_support::EndAtScopeExit end_holder(holder);
  ASSERT_TRUE(test_support::WaitUntil([&] { return fs::exists(ready); }, std::chrono::seconds(30)));

  long long took = 0;
  const ExitStatus status =
      SignalAndWait(installer, SIGTERM, "store_held", std::chrono::seconds(120), took);
  const bool held_throughout = ::waitpid(holder, nullptr, WNOHANG) == 0;
  EXPECT_TRUE(held_throughout) << "the store was held until the installer ended";
  EXPECT_FALSE(status.exited) << run.Stderr();
  EXPECT_EQ(status.code, SIGTERM) << run.Stderr();
  EXPECT_LT(took, 20000) << "the end waited for the store: " << run.Stderr();
  const std::string said = run.Stderr();
  EXPECT_NE(
      said.find("MirolanInstaller.exe: stopped by SIGTERM; the installer shut down in part: "),
      std::string::npos)
      << said;
  EXPECT_NE(said.find("the firewall rule \"Mirolan Installer\""), std::string::npos) << said;
  EXPECT_NE(said.find("another process held the registry store"), std::string::npos) << said;
  EXPECT_EQ(said.find("in order"), std::string::npos) << said;
  const std::string log = ReadText(run.log_file());
  EXPECT_NE(log.find("the shut-down was partial: "), std::string::npos) << log;
  const std::vector<std::string> lines = boot_test::LogLinesOf(run.log_file());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].rfind(" log end", 0), 0u) << "the log was closed";
  EXPECT_TRUE(utils::FirewallRuleProgram(boot_test::kFirewallRule).has_value())
      << "the rule the stderr names was left";

  // The store let go: the next run clears what was left.
  ::kill(holder, SIGTERM);
  ::waitpid(holder, nullptr, 0);
  ExpectNextRunClears(run);
}

// A stop while the component list is asked for ends the run once the answer came: the download
// that would follow is stopped as it starts, nothing is installed.
TEST_F(StopSignalProcessTest, StopWhileTheComponentListIsAskedFor_InstallsNothing) {
  StartBackend(/*reply_delay_ms=*/6000);
  const InstallerRun run = NewRun("request");
  test_support::ScopedMachineRoot machine_root(run.root());
  ChildProgram installer;
  ASSERT_TRUE(StartInstaller(installer, run, "--mode=2"));
  // Start-up is over once the environment event went out; the request then waits its 6 s.
  ASSERT_TRUE(test_support::WaitUntil([&] { return !backend_.ReceivedEvents("env_status").empty(); },
                                      std::chrono::seconds(30)))
      << run.Stderr();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_EQ(ReadText(run.log_file()).find("request compinfo success"), std::string::npos);
  installer.Kill(SIGTERM);
  const ExitStatus status = installer.Wait(std::chrono::seconds(60));
  EXPECT_FALSE(status.exited) << run.Stderr();
  EXPECT_EQ(status.code, SIGTERM) << run.Stderr();
  const std::string log = ReadText(run.log_file());
  EXPECT_EQ(log.find("download success"), std::string::npos) << log;
  EXPECT_TRUE(test_support::SetupRuns(run.root()).empty()) << "nothing was installed";
  const std::vector<std::string> lines = boot_test::LogLinesOf(run.log_file());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].rfind(" log end", 0), 0u) << "the log was closed";
  EXPECT_EQ(platform::ObjectFilesOfRoot(run.root()), std::vector<std::string>{});
}

}  // namespace
