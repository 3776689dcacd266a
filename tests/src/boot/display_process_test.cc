// MirolanInstaller.exe and the X server it is given, when the server is of no use: one that
// takes the connection in and never answers, one that goes away while the window installs,
// and a desktop without a session bus, where a window run must start no helper that outlives
// it. Also that the OpenGL probe writes no driver cache.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/utils/firewall.h"
#include "common/utils/registry.h"
#include "tests/src/boot/install_log.h"
#include "tests/src/boot/installer_process.h"
#include "tests/support/component_backend/component_backend.h"
#include "tests/support/test_util/adopted_processes.h"
#include "tests/support/test_util/mute_x_server.h"
#include "tests/support/test_util/scoped_machine_root.h"
#include "tests/support/test_util/temp_dir.h"
#include "tests/support/test_util/wait_until.h"
#include "tests/support/ui_display/ui_display.h"

namespace {

namespace fs = std::filesystem;
using boot_test::ChildProgram;
using boot_test::ExitStatus;
using boot_test::ReadText;

constexpr wchar_t kRule[] = L"Mirolan Installer";

class DisplayProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    fs::create_directories(root());
    fs::create_directories(dir_.path() / "tmp");
    // The test reads the registry store its installers write (the firewall rule).
    machine_root_.emplace(root());
  }
  void TearDown() override {
    backend_.Stop();
    machine_root_.reset();
  }

  fs::path root() const { return dir_.path() / "root"; }
  fs::path log_file() const {
    return dir_.path() / "tmp" / "Zorvane" / "Mirolan" / "mirolan_install.log";
  }
  std::string Stderr() const { return ReadText(dir_.path() / "stderr.txt"); }

  // The store and the engine on offer; the store's package is served at `store_rate` bytes a
  // second (0: at once), its component-info reply held back `reply_delay_ms`.
  void StartBackend(const std::vector<test_support::PackedFile>& store, uint64_t store_rate = 0,
                    int reply_delay_ms = 0) {
    std::optional<nlohmann::json> packed =
        test_support::PackStoreAndEngine(dir_.path() / "backend", store);
    ASSERT_TRUE(packed);
    nlohmann::json description = *packed;
    if (store_rate != 0) description["file_rates"] = {{"MirolanStore.7z", store_rate}};
    if (reply_delay_ms != 0) {
      description["replies"]["/v3/dezod_client_update"]["delay_ms"] = reply_delay_ms;
    }
    ASSERT_TRUE(backend_.Start(dir_.path() / "backend", description));
  }

  // `env` overrides the run's own (an empty value removes the variable).
  bool StartInstaller(ChildProgram& child, const std::string& mode, const std::string& display,
                      std::map<std::string, std::string> env = {}) {
    std::map<std::string, std::string> run_env = {{"MIROLAN_ROOT", root().string()},
                                                  {"TMPDIR", (dir_.path() / "tmp").string()},
                                                  {"MIROLAN_API_BASE", backend_.base_url()},
                                                  {"MIROLAN_API_TEST_BASE", backend_.base_url()},
                                                  {"DISPLAY", display}};
    run_env.merge(backend_.ReportEnv());
    for (auto& [name, value] : env) run_env[name] = value;
    return child.Start({MIROLAN_INSTALLER, mode, "--disable-self-update=1", "--full-install=1"},
                       run_env, dir_.path() / "stderr.txt");
  }

  test_support::TempDir dir_{"mirolan-display-process"};
  test_support::BackendProcess backend_{MIROLAN_BACKEND_BIN};
  std::optional<test_support::ScopedMachineRoot> machine_root_;
};

// A server that never answers: the silent install does not wait on it (the screen facts go out
// as unknown), and a window run ends with 69 and says why, after the bounded wait.
TEST_F(DisplayProcessTest, MuteServer_SilentInstallCompletesAndWindowRunEndsWith69) {
  test_support::MuteXServer mute;
  ASSERT_FALSE(mute.display().empty()) << "no free port for the mute server";
  StartBackend(test_support::StorePackage());

  ChildProgram silent;
  ASSERT_TRUE(StartInstaller(silent, "--mode=2", mute.display()));
  const ExitStatus installed = silent.Wait(std::chrono::seconds(90));
  ASSERT_TRUE(installed.exited) << "the silent install hangs on the display: " << Stderr();
  EXPECT_EQ(installed.code, 0) << Stderr();
  EXPECT_EQ(test_support::SetupRuns(root()).size(), 2u);
  const std::vector<nlohmann::json> events = backend_.ReceivedEvents();
  ASSERT_FALSE(events.empty());
  for (const nlohmann::json& event : events) {
    EXPECT_EQ(event.at("params").value("resolution", ""), "0x0") << "unknown screen";
    EXPECT_EQ(event.at("params").value("dpi", ""), "0.00") << "unknown screen";
  }

  for (const char* mode : {"--mode=0", "--mode=1"}) {
    SCOPED_TRACE(mode);
    ChildProgram window;
    ASSERT_TRUE(StartInstaller(window, mode, mute.display()));
    const ExitStatus status = window.Wait(std::chrono::seconds(90));
    ASSERT_TRUE(status.exited) << "the window run hangs on the display: " << Stderr();
    EXPECT_EQ(status.code, 69) << Stderr();
    EXPECT_NE(Stderr().find("MirolanInstaller.exe: the installer window cannot be shown: the "
                            "display " +
                            mute.display() + " does not answer (waited 5 s)"),
              std::string::npos)
        << Stderr();
    EXPECT_EQ(utils::FirewallRuleProgram(kRule), std::nullopt) << "shut down as usual";
  }
}

// The X server goes away while the window downloads: the run stops with 69 and a line naming
// the display, and shuts down as usual (log end, firewall rule removed).
TEST_F(DisplayProcessTest, ServerLostWhileDownloading_EndsWith69AndShutsDown) {
  test_support::XServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb could not be started";
  std::vector<test_support::PackedFile> store = test_support::StorePackage();
  // Keeps the download going for about half a minute.
  store.push_back(test_support::IncompressibleFile("filler.bin", 2 << 20, 30));
  StartBackend(store, 64 << 10);

  ChildProgram installer;
  ASSERT_TRUE(StartInstaller(installer, "--mode=1", server.display()));
  ASSERT_TRUE(test_support::WaitUntil(
      [&] { return ReadText(log_file()).find("start download MirolanStore") != std::string::npos; },
      std::chrono::seconds(60)))
      << Stderr();
  EXPECT_TRUE(utils::FirewallRuleProgram(kRule).has_value()) << "the run holds its rule";
  const auto lost = std::chrono::steady_clock::now();
  server.Stop();

  const ExitStatus status = installer.Wait(std::chrono::seconds(60));
  ASSERT_TRUE(status.exited) << Stderr();
  RecordProperty("lost_to_exit_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - lost)
                                      .count()));
  EXPECT_EQ(status.code, 69) << Stderr();
  EXPECT_NE(Stderr().find("MirolanInstaller.exe: the display " + server.display() + " went away"),
            std::string::npos)
      << Stderr();
  EXPECT_NE(Stderr().find("failed with exit code 69"), std::string::npos) << Stderr();
  const std::vector<std::string> lines = boot_test::LogLinesOf(log_file());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].rfind(" log end", 0), 0u) << "the log was closed";
  EXPECT_EQ(utils::FirewallRuleProgram(kRule), std::nullopt) << "the rule was removed";
  EXPECT_TRUE(test_support::SetupRuns(root()).empty()) << "the install stopped";
}

// A window run on a desktop without a session bus starts nothing that outlives it (no bus
// autolaunched for the display, no accessibility bus or registry). The test adopts whatever
// the installer leaves orphaned, so every process it started is seen here.
TEST_F(DisplayProcessTest, WindowRunWithoutSessionBus_LeavesNoProcessBehind) {
  const std::string& display = test_support::PrivateDisplay();
  ASSERT_FALSE(display.empty()) << "Xvfb could not be started";
  StartBackend(test_support::StorePackage(), 0, 1000);
  const test_support::AdoptedProcesses adopted;
  ASSERT_TRUE(adopted.watching());

  ChildProgram installer;
  ASSERT_TRUE(StartInstaller(installer, "--mode=1", display,
                             {{"DBUS_SESSION_BUS_ADDRESS", ""}, {"XDG_RUNTIME_DIR", ""}}));
  const ExitStatus status = installer.Wait(std::chrono::seconds(120));
  ASSERT_TRUE(status.exited) << Stderr();
  EXPECT_EQ(status.code, 0) << Stderr();
  for (pid_t pid : adopted.LeftAfter(std::chrono::seconds(15))) {
    ADD_FAILURE() << "left running: " << pid << " " << test_support::CommandOf(pid);
  }
}

// The OpenGL probe writes no driver cache: nothing in the home the run is given (nor under its
// XDG_CACHE_HOME, where the driver would put one first), nothing in the machine root. The
// programs the run starts get the driver's settings as the run was given them.
TEST_F(DisplayProcessTest, SilentRun_WritesNoDriverCache_ItsProgramsGetTheEnvironmentAsGiven) {
  std::vector<test_support::PackedFile> store = test_support::StorePackage();
  store[0].content.insert(store[0].content.rfind("exit "),
                          "env > \"$MIROLAN_ROOT/../setup-env.txt\"\n");
  // The probe runs half a second into the run; the held-back reply keeps the run that long.
  StartBackend(store, 0, 2000);
  const fs::path home = dir_.path() / "home";
  fs::create_directories(home / ".cache");
  ChildProgram installer;
  ASSERT_TRUE(StartInstaller(installer, "--mode=2", "",
                             {{"HOME", home.string()},
                              {"XDG_CACHE_HOME", (home / ".cache").string()},
                              {"MESA_SHADER_CACHE_DIR", ""},
                              {"MESA_SHADER_CACHE_DISABLE", ""},
                              {"__GL_SHADER_DISK_CACHE", "1"}}));
  const ExitStatus status = installer.Wait(std::chrono::seconds(90));
  ASSERT_TRUE(status.exited) << Stderr();
  EXPECT_EQ(status.code, 0) << Stderr();
  constexpr wchar_t kGraphicInfo[] =
      L"SOFTWARE\\Zorvane\\Mirolan\\Env\\GraphicInfo\\MirolanInstaller.exe";
  EXPECT_FALSE(
      utils::ReadRegString(platform::HKEY_LOCAL_MACHINE, kGraphicInfo, L"OpenglRenderer", L"")
          .empty())
      << "the probe ran";
  for (const fs::path& folder : {home, root()}) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      const std::string path = entry.path().string();
      EXPECT_FALSE(folder == home && entry.path() != home / ".cache") << "written: " << path;
      EXPECT_EQ(path.find("shader_cache"), std::string::npos) << path;
    }
  }
  const std::string env = "\n" + ReadText(dir_.path() / "setup-env.txt");
  ASSERT_NE(env.find("\nMIROLAN_ROOT="), std::string::npos) << "the setup program ran";
  EXPECT_EQ(env.find("\nMESA_SHADER_CACHE_DISABLE="), std::string::npos) << env;
  EXPECT_NE(env.find("\n__GL_SHADER_DISK_CACHE=1\n"), std::string::npos) << env;
}

}  // namespace
