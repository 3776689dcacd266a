// MirolanInstaller.exe in install mode 1 for an app of install priority 1, under the test's own
// X server, against mirolan-backend and the store stand-in: the store's setup program puts the
// stand-in where the product keeps the store, the window hands the app to it, and the stand-in
// plays its reports (IPC 50001) from a script. The window stays open while the store works and
// ends with the store's pause at once, or, when the store just ends, through the store watcher.
//
// The watcher counts only a store of the test's own machine root; one case runs another root's
// store beside the installer to show it.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/src/boot/installer_process.h"
#include "tests/src/tool/store_record.h"
#include "tests/support/component_backend/component_backend.h"
#include "tests/support/root_objects/root_objects_guard.h"
#include "tests/support/test_util/store_lookalike.h"
#include "tests/support/test_util/temp_dir.h"
#include "tests/support/ui_display/ui_display.h"

namespace {

namespace fs = std::filesystem;
using boot_test::ChildProgram;
using boot_test::ExitStatus;
using boot_test::ReadText;
using nlohmann::json;

json Report(const char* state, const char* progress, bool engine = false, int after_ms = 200) {
  return {{"msg_id", 50001},
          {"data", {{"state", state}, {"progress", progress}, {"is_installing_engine", engine}}},
          {"after_ms", after_ms}};
}

bool ProcessRuns(long pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0; }

class StoreProgressProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    fs::create_directories(root());
    fs::create_directories(dir_.path() / "tmp");
  }
  void TearDown() override {
    // Stores started for this test end within their stay; none may outlive it.
    for (const json& start : tool_test::StoreRecords(record())) {
      const long pid = start.value("pid", 0L);
      if (!test_support::WaitUntil([&] { return !ProcessRuns(pid); })) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
      }
    }
    backend_.Stop();
  }

  fs::path root() const { return dir_.path() / "root"; }
  fs::path record() const { return dir_.path() / "store-starts.jsonl"; }
  fs::path log_file() const {
    return dir_.path() / "tmp" / "Zorvane" / "Mirolan" / "mirolan_install.log";
  }
  std::string Stderr() const { return ReadText(dir_.path() / "stderr.txt"); }

  // The store's setup program sets the store's version and puts the stand-in in its folder. It
  // finds its paths in its environment (the machine root, the tools), never in its text, so
  // that none needs quoting whatever it holds.
  void StartBackend() {
    std::vector<test_support::PackedFile> store = test_support::StorePackage();
    store[0].content =
        "#!/bin/sh\n"
        "echo \"MirolanStore $*\" >> \"$MIROLAN_ROOT/setup-runs.txt\"\n"
        "\"$MIROLAN_TEST_REG_TOOL\" add 'HKLM\\SOFTWARE\\Zorvane\\Mirolan\\Mirolan' Version "
        "REG_SZ 3.0.0.1 || exit 1\n"
        "d=\"$MIROLAN_ROOT/drive_c/Program Files/Zorvane/Mirolan/Application/3.0.0.1\"\n"
        "mkdir -p \"$d\" && cp \"$MIROLAN_TEST_STORE_STANDIN\" \"$d/MirolanStore.exe\"\n";
    std::optional<nlohmann::json> packed =
        test_support::PackStoreAndEngine(dir_.path() / "backend", store);
    ASSERT_TRUE(packed);
    const json description = *packed;
    ASSERT_TRUE(backend_.Start(dir_.path() / "backend", description));
  }

  // The installer for the app; each store it starts stays `stay_ms` and plays `script`.
  bool StartInstaller(ChildProgram& child, const std::vector<json>& script, int stay_ms) {
    const fs::path script_file = dir_.path() / "store-script.jsonl";
    std::ofstream out(script_file, std::ios::trunc);
    for (const json& line : script) out << line.dump() << "\n";
    out.close();
    const json source = {{"app_id", "com.example.game"},
                         {"install_priority", 1},
                         {"display_name", "某游戏"}};
    return child.Start({MIROLAN_INSTALLER, "--mode=1", "--disable-self-update=1",
                        "--full-install=1", "--from-source=" + source.dump()},
                       {{"MIROLAN_ROOT", root().string()},
                        {"TMPDIR", (dir_.path() / "tmp").string()},
                        {"MIROLAN_API_BASE", backend_.base_url()},
                        {"MIROLAN_API_TEST_BASE", backend_.base_url()},
                        {"MIROLAN_STORE_RECORD", record().string()},
                        {"MIROLAN_STORE_STAY_MS", std::to_string(stay_ms)},
                        {"MIROLAN_STORE_IPC_SCRIPT", script_file.string()},
                        {"MIROLAN_TEST_REG_TOOL", MIROLAN_REG_BIN},
                        {"MIROLAN_TEST_STORE_STANDIN", MIROLAN_STORE_STANDIN},
                        {"DISPLAY", test_support::PrivateDisplay()}},
                       dir_.path() / "stderr.txt");
  }

  std::vector<json> Starts() const { return tool_test::StoreRecords(record()); }
  static std::string Url(const json& start) { return tool_test::PseudoProtocolUrl(start); }
  size_t LogCount(const std::string& text) const {
    std::ifstream in(log_file());
    size_t count = 0;
    for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos;
    return count;
  }
  // The reports the first store delivered to the installer.
  size_t Delivered() const {
    size_t count = 0;
    std::ifstream in(dir_.path() / "store-starts.ipc.jsonl");
    for (std::string line; std::getline(in, line);) {
      const json entry = json::parse(line);
      count += entry.value("sent", false) && entry.value("delivered", false) &&
               entry.at("packet").at("msg_id") == 50001;
    }
    return count;
  }
  static bool WindowShown() {
    const test_support::ProgramOutput search =
        test_support::RunOnDisplay({"xdotool", "search", "--class", "^mirolan_install$"});
    return search.code == 0 && !search.out.empty();
  }

  test_support::TempDir dir_{"mirolan-store-progress"};
  // Goes after the processes of the test (members declared below, and those TearDown ends).
  test_support::RootObjectsGuard objects_{root()};
  test_support::BackendProcess backend_{MIROLAN_BACKEND_BIN};
};

// The store reports its download from 18 % to 100 % (with a progress that is no number and
// one beyond the bar in between, both ignored) and its installation, then ends without a last
// word: the window stays open until the store is gone, then the watcher hands over once more
// (no longer as an app of priority 1) and the installer ends with 0.
TEST_F(StoreProgressProcessTest, ScriptedStore_FollowedUntilItsProcessEnds) {
  ASSERT_FALSE(test_support::PrivateDisplay().empty());
  StartBackend();
  const std::vector<json> script = {
      Report("app_downloading", "0", false, 0), Report("app_downloading", "0.5"),
      Report("app_downloading", "nan"),         Report("app_downloading", "1e308"),
      Report("app_downloading", "1"),           Report("app_download_complete", ""),
      Report("app_install_start", ""),          Report("app_installing", "")};
  ChildProgram installer;
  ASSERT_TRUE(StartInstaller(installer, script, 4000));

  ASSERT_TRUE(boot_test::WaitUntil([&] { return !Starts().empty(); },
                                   std::chrono::seconds(120)))
      << Stderr();
  const json first = Starts().at(0);
  EXPECT_EQ(Url(first).rfind("mirolan://app/installAndNoticeDownloader?", 0), 0u) << Url(first);
  ASSERT_TRUE(boot_test::WaitUntil([&] { return Delivered() == script.size(); }))
      << "delivered " << Delivered();
  EXPECT_TRUE(WindowShown()) << "the window waits for the store";

  // The store ends; the installer outlives it and ends within the watcher's two looks.
  ASSERT_TRUE(boot_test::WaitUntil([&] { return !ProcessRuns(first.at("pid")); }));
  EXPECT_FALSE(installer.Wait(std::chrono::milliseconds(0)).exited)
      << "the window waited for the store";
  const ExitStatus status = installer.Wait(std::chrono::seconds(60));
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0) << Stderr();

  const std::vector<json> starts = Starts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(Url(starts[1]).rfind("mirolan://app/callAppAutoAdaptiveEnv?", 0), 0u);
  EXPECT_NE(Url(starts[1]).find("&silent=0&"), std::string::npos) << Url(starts[1]);
  EXPECT_EQ(LogCount("Json parse error, please check InstallerAppInstallState"), 1u);
  EXPECT_EQ(LogCount("store progress 1e308 is beyond the bar, ignored"), 1u);
}

// A store of another machine root runs all along (another user's or another test's installation):
// it is not ours. The window follows its own store and ends within the watcher's looks once that
// one is gone, while the other store still runs.
TEST_F(StoreProgressProcessTest, AnotherRootsStore_DoesNotHoldTheWindow) {
  ASSERT_FALSE(test_support::PrivateDisplay().empty());
  test_support::StoreLookalike theirs(dir_.path() / "other-root" / "drive_c" / "Program Files" /
                                      "Zorvane" / "Mirolan" / "Application" / "3.0.0.1");
  ASSERT_TRUE(theirs.running());

  StartBackend();
  const std::vector<json> script = {Report("app_downloading", "0.5", false, 0),
                                    Report("app_installing", "")};
  ChildProgram installer;
  ASSERT_TRUE(StartInstaller(installer, script, 3000));
  ASSERT_TRUE(boot_test::WaitUntil([&] { return !Starts().empty(); }, std::chrono::seconds(120)))
      << Stderr();
  const json first = Starts().at(0);
  ASSERT_TRUE(boot_test::WaitUntil([&] { return !ProcessRuns(first.at("pid")); }));
  const ExitStatus status = installer.Wait(std::chrono::seconds(30));
  ASSERT_TRUE(status.exited) << "the other root's store held the window";
  EXPECT_EQ(status.code, 0) << Stderr();
  EXPECT_TRUE(ProcessRuns(theirs.pid())) << "the other store ran all along";
  EXPECT_EQ(Starts().size(), 2u) << "the last hand-over started our own store";
}

// The store pauses the download: the window closes at once, without a second hand-over, while
// the store still runs.
TEST_F(StoreProgressProcessTest, StorePauses_WindowClosesWithoutHandOver) {
  ASSERT_FALSE(test_support::PrivateDisplay().empty());
  StartBackend();
  const std::vector<json> script = {Report("app_downloading", "0.5", false, 0),
                                    Report("app_download_pause", "")};
  ChildProgram installer;
  ASSERT_TRUE(StartInstaller(installer, script, 30000));
  const ExitStatus status = installer.Wait(std::chrono::seconds(120));
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0) << Stderr();
  const std::vector<json> starts = Starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(ProcessRuns(starts[0].at("pid"))) << "closed by the pause, not by the watcher";
  EXPECT_EQ(Delivered(), 2u);
  ::kill(static_cast<pid_t>(starts[0].at("pid").get<long>()), SIGTERM);
}

}  // namespace
