// What the process tests of a stopped installer share: a back end whose store package arrives
// slowly (so a stop meets the download), one machine root and temporary folder per run, and
// what an orderly end leaves (the log closed, no firewall rule, no kernel object of the root).
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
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
#include "tests/support/test_util/temp_dir.h"
#include "tests/support/test_util/wait_until.h"

namespace boot_test {

inline constexpr wchar_t kFirewallRule[] = L"Mirolan Installer";

// Whether a file whose name ends with `suffix` lies anywhere under `folder`.
inline bool HasFileEndingWith(const std::filesystem::path& folder, const std::string& suffix) {
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().filename().string().ends_with(suffix)) return true;
  }
  return false;
}

// One run in a machine root and a temporary folder of its own.
struct InstallerRun {
  std::filesystem::path dir;
  std::filesystem::path root() const { return dir / "root"; }
  std::filesystem::path tmp() const { return dir / "tmp"; }
  std::filesystem::path log_file() const {
    return tmp() / "Zorvane" / "Mirolan" / "mirolan_install.log";
  }
  std::string Stderr() const { return ReadText(dir / "stderr.txt"); }
};

class StoppedRunTest : public ::testing::Test {
 protected:
  explicit StoppedRunTest(test_support::Reach reach = test_support::Reach::kOwner)
      : dir_("mirolan-stopped-run", reach) {}
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()) << dir_.error(); }
  void TearDown() override { backend_.Stop(); }

  // The store and the engine on offer, the store's package served slowly (about half a minute)
  // unless `slow` is false; the component list held back `reply_delay_ms`.
  void StartBackend(int reply_delay_ms = 0, bool slow = true) {
    std::vector<test_support::PackedFile> store = test_support::StorePackage();
    store.push_back(test_support::IncompressibleFile("filler.bin", 2 << 20, 36));
    std::optional<nlohmann::json> packed =
        test_support::PackStoreAndEngine(dir_.path() / "backend", store);
    ASSERT_TRUE(packed);
    nlohmann::json description = *packed;
    if (slow) description["file_rates"] = {{"MirolanStore.7z", 64 << 10}};
    if (reply_delay_ms != 0) {
      description["replies"]["/v3/dezod_client_update"]["delay_ms"] = reply_delay_ms;
    }
    ASSERT_TRUE(backend_.Start(dir_.path() / "backend", description));
  }

  InstallerRun NewRun(const std::string& name) {
    InstallerRun run{dir_.path() / name};
    std::filesystem::create_directories(run.root());
    std::filesystem::create_directories(run.tmp());
    return run;
  }

  // The environment of a run against the back end.
  std::map<std::string, std::string> RunEnv(const InstallerRun& run,
                                            const std::string& display = "") {
    std::map<std::string, std::string> env = {{"MIROLAN_ROOT", run.root().string()},
                                              {"TMPDIR", run.tmp().string()},
                                              {"MIROLAN_API_BASE", backend_.base_url()},
                                              {"MIROLAN_API_TEST_BASE", backend_.base_url()},
                                              {"DISPLAY", display}};
    env.merge(backend_.ReportEnv());
    return env;
  }

  // Starts a full install without self-update (`prefix` runs it, as nohup does).
  bool StartInstaller(ChildProgram& child, const InstallerRun& run, const std::string& mode,
                      const std::string& display = "", std::vector<std::string> prefix = {}) {
    prefix.insert(prefix.end(),
                  {MIROLAN_INSTALLER, mode, "--disable-self-update=1", "--full-install=1"});
    return child.Start(prefix, RunEnv(run, display), run.dir / "stderr.txt");
  }

  // Starts the installer and waits until its store download has run for five seconds.
  bool StartDownloading(ChildProgram& child, const InstallerRun& run, const std::string& mode,
                        const std::string& display = "", std::vector<std::string> prefix = {}) {
    return StartInstaller(child, run, mode, display, std::move(prefix)) && Downloading(run);
  }

  // Waits until the run's store download has run for five seconds.
  static bool Downloading(const InstallerRun& run) {
    const bool downloading = test_support::WaitUntil(
        [&] {
          return ReadText(run.log_file()).find("start download MirolanStore") != std::string::npos;
        },
        std::chrono::seconds(60));
    std::this_thread::sleep_for(std::chrono::seconds(5));
    return downloading;
  }

  // The shut-down ran: the log closed, no firewall rule, no kernel object of the root.
  static void ExpectShutDownRan(const InstallerRun& run) {
    const std::vector<std::string> lines = LogLinesOf(run.log_file());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].rfind(" log end", 0), 0u) << "the log was closed";
    EXPECT_EQ(utils::FirewallRuleProgram(kFirewallRule), std::nullopt) << "the rule was removed";
    const std::vector<std::string> objects = platform::ObjectFilesOfRoot(run.root());
    EXPECT_TRUE(objects.empty()) << objects.size() << " kernel objects left, e.g. "
                                 << objects.front();
  }

  // What a stop during the download leaves: the shut-down ran, the partial download is kept for
  // the next run, nothing installed.
  static void ExpectEndedInOrder(const InstallerRun& run) {
    ExpectShutDownRan(run);
    EXPECT_TRUE(HasFileEndingWith(run.root(), ".surgeindex")) << "the partial download stays";
    EXPECT_TRUE(test_support::SetupRuns(run.root()).empty()) << "the install stopped";
  }

  // Sends `signal` to the installer and waits up to `wait` for its end; the time from the
  // signal to the end (ms) goes to `took`, the test's record ("signal_to_exit_ms_<name>") and
  // standard output.
  ExitStatus SignalAndWait(ChildProgram& installer, int signal, const std::string& name,
                           std::chrono::seconds wait, long long& took) {
    const auto sent = std::chrono::steady_clock::now();
    installer.Kill(signal);
    const ExitStatus status = installer.Wait(wait);
    took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 sent)
               .count();
    RecordProperty("signal_to_exit_ms_" + name, static_cast<int>(took));
    std::printf("%s: signal to exit %lld ms\n", name.c_str(), took);
    return status;
  }

  // The standard error of a stopped run names the signal and no failure code.
  static void ExpectStopSaid(const InstallerRun& run, int signal) {
    const std::string said = run.Stderr();
    EXPECT_NE(said.find(std::string("MirolanInstaller.exe: stopped by SIG") + sigabbrev_np(signal)),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("exit code"), std::string::npos) << said;
  }

  test_support::TempDir dir_;
  test_support::BackendProcess backend_{MIROLAN_BACKEND_BIN};
};

}  // namespace boot_test
