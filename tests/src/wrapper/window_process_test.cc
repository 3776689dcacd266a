// MirolanInstaller.exe in install mode 1 under the test's own X server, against the demo's kind
// of back end: the window shows (xdotool finds its class from outside), installs and closes
// itself with the hand-over; the process exits with 0. Its card events reach the back end's
// reporting receiver.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "src/wrapper/install_window.h"
#include "tests/src/boot/installer_process.h"
#include "tests/support/component_backend/component_backend.h"
#include "tests/support/test_util/temp_dir.h"
#include "tests/support/ui_display/ui_display.h"

namespace {

namespace fs = std::filesystem;
using boot_test::ChildProgram;
using boot_test::ExitStatus;

class WindowProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    fs::create_directories(root());
    fs::create_directories(dir_.path() / "tmp");
  }
  void TearDown() override { backend_.Stop(); }

  fs::path root() const { return dir_.path() / "root"; }

  void StartBackend() {
    const fs::path files = dir_.path() / "backend" / "files";
    ASSERT_TRUE(test_support::PackArchive(files / "MirolanStore.7z",
                                          test_support::StorePackage()));
    ASSERT_TRUE(test_support::PackArchive(files / "MirolanEngine.7z",
                                          test_support::PlainPackage("MirolanEngine")));
    nlohmann::json description = test_support::StoreAndEngineDescription(
        test_support::CompInfoReply({test_support::ComponentEntry("MirolanStore", 1, "3.0.0.1"),
                                     test_support::ComponentEntry("MirolanEngine", 2, "7.0.0.0")},
                                    "3.0.0.1", ""));
    // The window stays up at least this long, so a busy machine still sees it from outside.
    description["replies"]["/v3/dezod_client_update"]["delay_ms"] = 1000;
    ASSERT_TRUE(backend_.Start(dir_.path() / "backend", description));
  }

  bool StartInstaller(ChildProgram& child, const std::string& display) {
    std::map<std::string, std::string> env = {{"MIROLAN_ROOT", root().string()},
                                              {"TMPDIR", (dir_.path() / "tmp").string()},
                                              {"MIROLAN_API_BASE", backend_.base_url()},
                                              {"MIROLAN_API_TEST_BASE", backend_.base_url()},
                                              {"DISPLAY", display}};
    env.merge(backend_.ReportEnv());
    return child.Start({MIROLAN_INSTALLER, "--mode=1", "--disable-self-update=1",
                        "--full-install=1"},
                       env, dir_.path() / "stderr.txt");
  }

  test_support::TempDir dir_{"mirolan-window-process"};
  test_support::BackendProcess backend_{MIROLAN_BACKEND_BIN};
};

TEST_F(WindowProcessTest, ModeOne_WindowShownWhileItInstallsThenExitZero) {
  const std::string& display = test_support::PrivateDisplay();
  ASSERT_FALSE(display.empty());
  StartBackend();
  ChildProgram installer;
  ASSERT_TRUE(StartInstaller(installer, display));

  bool found = false;
  ExitStatus status;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!found) {
      const test_support::ProgramOutput search =
          test_support::RunOnDisplay({"xdotool", "search", "--class", "mirolan_install"});
      found = search.code == 0 && !search.out.empty();
    }
    status = installer.Wait(std::chrono::milliseconds(50));
    if (status.exited) break;
  }
  ASSERT_TRUE(status.exited) << boot_test::ReadText(dir_.path() / "stderr.txt");
  EXPECT_EQ(status.code, 0) << boot_test::ReadText(dir_.path() / "stderr.txt");
  EXPECT_TRUE(found) << "xdotool found no window of class mirolan_install";
  EXPECT_EQ(test_support::SetupRuns(root()).size(), 2u);
  EXPECT_TRUE(fs::exists(root() / "drive_c" / "Program Files" / "Zorvane" / "Mirolan"));

  // The window's card events arrived, with the screen the display gave.
  std::set<std::string> cards;
  for (const nlohmann::json& event : backend_.ReceivedEvents()) {
    const nlohmann::json& params = event.at("params");
    EXPECT_EQ(params.value("resolution", ""), "1280x1024");
    if (!params.contains("card_id")) continue;
    EXPECT_EQ(params.value("page_id", ""), "popup_install");
    cards.insert(event.at("event_code").get<std::string>() + " " +
                 params.at("card_id").get<std::string>() + " " +
                 params.value("element_id", std::string()));
  }
  for (const char* row :
       {"dt_imp installing_card close_btn", "dt_imp_end installing_card mini_btn",
        "dt_imp install_complete_card complete_btn", "dt_clck install_complete_card complete_btn"}) {
    EXPECT_TRUE(cards.count(row)) << row;
  }
}

}  // namespace
