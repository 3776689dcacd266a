// MirolanInstaller.exe stopped by a signal while it downloads (a service manager's SIGTERM, a
// Ctrl+C, a logout's SIGHUP): the run ends in order (log closed, firewall rule removed, no
// kernel object of the root left, the partial download kept) and the installer then ends by
// that signal. A second signal ends it at once; a signal ignored at start stays ignored.
#include <signal.h>
#include <sys/syscall.h>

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

#include "common/utils/firewall.h"
#include "platform/kernel/root_objects.h"
#include "tests/src/boot/install_log.h"
#include "tests/src/boot/installer_process.h"
#include "tests/support/component_backend/component_backend.h"
#include "tests/support/test_util/scoped_machine_root.h"
#include "tests/support/test_util/temp_dir.h"
#include "tests/support/test_util/wait_until.h"
#include "tests/support/ui_display/ui_display.h"

namespace {

namespace fs = std::filesystem;
using boot_test::ChildProgram;
using boot_test::ExitStatus;
using boot_test::ReadText;
using Clock = std::chrono::steady_clock;

constexpr wchar_t kRule[] = L"Mirolan Installer";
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

bool HasFileEndingWith(const fs::path& folder, const std::string& suffix) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().ends_with(suffix)) return true;
  }
  return false;
}

class StopSignalProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  void TearDown() override { backend_.Stop(); }

  // The store and the engine on offer, the store's package served slowly; the component list
  // held back `reply_delay_ms`.
  void StartBackend(int reply_delay_ms = 0) {
    std::vector<test_support::PackedFile> store = test_support::StorePackage();
    // Keeps the download going for about half a minute.
    store.push_back(test_support::IncompressibleFile("filler.bin", 2 << 20, 36));
    std::optional<nlohmann::json> packed =
        test_support::PackStoreAndEngine(dir_.path() / "backend", store);
    ASSERT_TRUE(packed);
    nlohmann::json description = *packed;
    description["file_rates"] = {{"MirolanStore.7z", 64 << 10}};
    if (reply_delay_ms != 0) {
      description["replies"]["/v3/dezod_client_update"]["delay_ms"] = reply_delay_ms;
    }
    ASSERT_TRUE(backend_.Start(dir_.path() / "backend", description));
  }

  // One run in a machine root of its own.
  struct Run {
    fs::path dir;
    fs::path root() const { return dir / "root"; }
    fs::path log_file() const {
      return dir / "tmp" / "Zorvane" / "Mirolan" / "mirolan_install.log";
    }
    std::string Stderr() const { return ReadText(dir / "stderr.txt"); }
  };

  Run NewRun(const std::string& name) {
    Run run{dir_.path() / name};
    fs::create_directories(run.root());
    fs::create_directories(run.dir / "tmp");
    return run;
  }

  // Starts the installer (`prefix` runs it, as nohup does).
  bool StartInstaller(ChildProgram& child, const Run& run, const std::string& mode,
                      const std::string& display = "", std::vector<std::string> prefix = {}) {
    std::map<std::string, std::string> env = {{"MIROLAN_ROOT", run.root().string()},
                                              {"TMPDIR", (run.dir / "tmp").string()},
                                              {"MIROLAN_API_BASE", backend_.base_url()},
                                              {"MIROLAN_API_TEST_BASE", backend_.base_url()},
                                              {"DISPLAY", display}};
    env.merge(backend_.ReportEnv());
    prefix.insert(prefix.end(),
                  {MIROLAN_INSTALLER, mode, "--disable-self-update=1", "--full-install=1"});
    return child.Start(prefix, env, run.dir / "stderr.txt");
  }

  // Starts the installer and waits until its store download has run for five seconds.
  bool StartDownloading(ChildProgram& child, const Run& run, const std::string& mode,
                        const std::string& display = "", std::vector<std::string> prefix = {}) {
    if (!StartInstaller(child, run, mode, display, std::move(prefix))) return false;
    const bool downloading = test_support::WaitUntil(
        [&] {
          return ReadText(run.log_file()).find("start download MirolanStore") != std::string::npos;
        },
        std::chrono::seconds(60));
    std::this_thread::sleep_for(std::chrono::seconds(5));
    return downloading;
  }

  // What an orderly end leaves: the log closed, no firewall rule, no kernel object of the root,
  // the partial download kept for the next run, nothing installed.
  void ExpectEndedInOrder(const Run& run) {
    const std::vector<std::string> lines = boot_test::LogLinesOf(run.log_file());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].rfind(" log end", 0), 0u) << "the log was closed";
    EXPECT_EQ(utils::FirewallRuleProgram(kRule), std::nullopt) << "the rule was removed";
    const std::vector<std::string> objects = platform::ObjectFilesOfRoot(run.root());
    EXPECT_TRUE(objects.empty()) << objects.size() << " kernel objects left, e.g. "
                                 << objects.front();
    EXPECT_TRUE(HasFileEndingWith(run.root(), ".surgeindex")) << "the partial download stays";
    EXPECT_TRUE(test_support::SetupRuns(run.root()).empty()) << "the install stopped";
  }

  test_support::TempDir dir_{"mirolan-stop-signal"};
  test_support::BackendProcess backend_{MIROLAN_BACKEND_BIN};
};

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
    const Run run = NewRun(name);
    test_support::ScopedMachineRoot machine_root(run.root());
    ChildProgram installer;
    ASSERT_TRUE(StartDownloading(installer, run, c.mode, server.display())) << run.Stderr();
    EXPECT_TRUE(utils::FirewallRuleProgram(kRule).has_value()) << "the run holds its rule";
    EXPECT_EQ(ThreadsTakingStopSignals(installer.pid()), std::vector<std::string>{"watcher"})
        << "one thread waits for the stop signals, and no other would take one";

    const auto sent = Clock::now();
    installer.Kill(c.signal);
    const ExitStatus status = installer.Wait(std::chrono::seconds(60));
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
    RecordProperty("signal_to_exit_ms_" + name, static_cast<int>(took));
    std::printf("%s: signal to exit %lld ms\n", name.c_str(), static_cast<long long>(took));
    EXPECT_FALSE(status.exited) << run.Stderr();
    EXPECT_EQ(status.code, c.signal) << run.Stderr();
    EXPECT_NE(run.Stderr().find(std::string("MirolanInstaller.exe: stopped by SIG") +
                                sigabbrev_np(c.signal)),
              std::string::npos)
        << run.Stderr();
    ExpectEndedInOrder(run);
  }
}

// A second stop signal during the orderly end ends the installer at once, by that signal; a
// signal ignored at start (nohup) stays ignored, and a later one still ends the run in order.
TEST_F(StopSignalProcessTest, SecondSignalEndsAtOnceAndAnIgnoredOneStaysIgnored) {
  StartBackend();
  {
    const Run run = NewRun("second");
    test_support::ScopedMachineRoot machine_root(run.root());
    ChildProgram installer;
    ASSERT_TRUE(StartDownloading(installer, run, "--mode=2")) << run.Stderr();
    installer.Kill(SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    installer.Kill(SIGINT);
    const ExitStatus status = installer.Wait(std::chrono::seconds(60));
    EXPECT_FALSE(status.exited) << run.Stderr();
    EXPECT_EQ(status.code, SIGINT) << "the second signal ended it: " << run.Stderr();
  }
  {
    const Run run = NewRun("nohup");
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

// A stop while the component list is asked for ends the run once the answer came: the download
// that would follow is stopped as it starts, nothing is installed.
TEST_F(StopSignalProcessTest, StopWhileTheComponentListIsAskedFor_InstallsNothing) {
  StartBackend(/*reply_delay_ms=*/6000);
  const Run run = NewRun("request");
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
