// MirolanInstaller.exe in install mode 1 under the test's own X server, against the demo's kind
// of back end: the window shows (xdotool finds its class from outside), installs and closes
// itself with the hand-over; the process exits with 0. Its card events reach the back end's
// reporting receiver.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/ui/ui.h"
#include "src/wrapper/install_window.h"
#include "tests/src/boot/install_log.h"
#include "tests/src/boot/installer_process.h"
#include "tests/support/component_backend/component_backend.h"
#include "tests/support/root_objects/root_objects_guard.h"
#include "tests/support/test_util/gif_bomb.h"
#include "tests/support/test_util/png_bomb.h"
#include "tests/support/test_util/temp_dir.h"
#include "tests/support/test_util/wait_until.h"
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

  void StartBackend(const nlohmann::json& extra = nlohmann::json::object(),
                    const std::vector<test_support::PackedFile>& store =
                        test_support::StorePackage()) {
    std::optional<nlohmann::json> packed =
        test_support::PackStoreAndEngine(dir_.path() / "backend", store);
    ASSERT_TRUE(packed);
    nlohmann::json description = *packed;
    // The window stays up at least this long, so a busy machine still sees it from outside.
    description["replies"]["/v3/dezod_client_update"]["delay_ms"] = 1000;
    description.update(extra);
    ASSERT_TRUE(backend_.Start(dir_.path() / "backend", description));
  }

  bool StartInstaller(ChildProgram& child, const std::string& display,
                      const std::vector<std::string>& extra_args = {}) {
    std::vector<std::string> argv = {MIROLAN_INSTALLER, "--mode=1", "--disable-self-update=1",
                                     "--full-install=1"};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    std::map<std::string, std::string> env = {{"MIROLAN_ROOT", root().string()},
                                              {"TMPDIR", (dir_.path() / "tmp").string()},
                                              {"MIROLAN_API_BASE", backend_.base_url()},
                                              {"MIROLAN_API_TEST_BASE", backend_.base_url()},
                                              {"DISPLAY", display}};
    env.merge(backend_.ReportEnv());
    return child.Start(argv, env, dir_.path() / "stderr.txt");
  }

  test_support::TempDir dir_{"mirolan-window-process"};
  // Goes after the processes of the test (members declared below, and those TearDown ends).
  test_support::RootObjectsGuard objects_{root()};
  test_support::BackendProcess backend_{MIROLAN_BACKEND_BIN};
};

TEST_F(WindowProcessTest, ModeOne_WindowShownWhileItInstallsThenExitZero) {
  const std::string& display = test_support::PrivateDisplay();
  ASSERT_FALSE(display.empty());
  StartBackend();
  ChildProgram installer;
  ASSERT_TRUE(StartInstaller(installer, display));

  bool found = false;
  std::string icon;  // the window's icon as the desktop reads it
  ExitStatus status;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!found || icon.empty()) {
      const test_support::ProgramOutput search =
          test_support::RunOnDisplay({"xdotool", "search", "--class", "mirolan_install"});
      found = found || (search.code == 0 && !search.out.empty());
      if (search.code == 0) icon = test_support::IconSummary(test_support::WindowIcon(search.out));
    }
    status = installer.Wait(std::chrono::milliseconds(50));
    if (status.exited) break;
  }
  ASSERT_TRUE(status.exited) << boot_test::ReadText(dir_.path() / "stderr.txt");
  EXPECT_EQ(status.code, 0) << boot_test::ReadText(dir_.path() / "stderr.txt");
  EXPECT_TRUE(found) << "xdotool found no window of class mirolan_install";
  EXPECT_EQ(icon, "16x16 32x32 48x48") << "the program's icon, resource 101";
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

// The installer's window shows the carousel picture the install description lists, fetched
// from the back end (seen on the screen from outside), and asks the back end for the feedback
// group with the service's headers.
TEST_F(WindowProcessTest, ModeOne_CarouselAndFeedbackGroupFromTheBackEnd) {
  const std::string& display = test_support::PrivateDisplay();
  ASSERT_FALSE(display.empty());
  std::string why;
  ASSERT_TRUE(ui::OpenDisplay(&why)) << why;
  const fs::path pictures = dir_.path() / "backend" / "files" / "carousel";
  fs::create_directories(pictures);
  const fs::path served = fs::path(MIROLAN_CAROUSEL_PICTURES) / "carousel_4.png";
  fs::copy_file(served, pictures / "carousel_4.png");
  StartBackend({{"feedback_group",
                 {{"zr_number", 700100300}, {"zr_group_link", "https://join.example/g"}}}});
  const nlohmann::json description = {
      {"carousel_image_url", {backend_.Url("/files/carousel/carousel_4.png")}}};
  ChildProgram installer;
  ASSERT_TRUE(StartInstaller(installer, display, {"--from-source=" + description.dump()}));

  // The picture's colour, and how much of it the window shows.
  GdkPixbuf* picture = gdk_pixbuf_new_from_file(served.c_str(), nullptr);
  ASSERT_NE(picture, nullptr);
  const guchar* corner = gdk_pixbuf_get_pixels(picture);
  const int want[3] = {corner[0], corner[1], corner[2]};
  g_object_unref(picture);
  auto picture_pixels = [&](const fs::path& shot) {
    GdkPixbuf* pixels = gdk_pixbuf_new_from_file(shot.c_str(), nullptr);
    if (pixels == nullptr) return 0;
    int count = 0;
    for (int y = 0; y < gdk_pixbuf_get_height(pixels); ++y) {
      const guchar* row = gdk_pixbuf_get_pixels(pixels) + y * gdk_pixbuf_get_rowstride(pixels);
      for (int x = 0; x < gdk_pixbuf_get_width(pixels); ++x) {
        const guchar* p = row + x * gdk_pixbuf_get_n_channels(pixels);
        if (p[0] == want[0] && p[1] == want[1] && p[2] == want[2]) ++count;
      }
    }
    g_object_unref(pixels);
    return count;
  };

  bool seen = false;
  ExitStatus status;
  const fs::path shot = dir_.path() / "window.png";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!seen) {
      const test_support::ProgramOutput search =
          test_support::RunOnDisplay({"xdotool", "search", "--class", "mirolan_install"});
      const unsigned long id = search.code == 0 ? std::strtoul(search.out.c_str(), nullptr, 10) : 0;
      if (id != 0 &&
          test_support::SaveWindowPng(reinterpret_cast<ui::HWND>(static_cast<uintptr_t>(id)),
                                      shot.string())) {
        seen = picture_pixels(shot) > 485 * 200 / 2;
      }
    }
    status = installer.Wait(std::chrono::milliseconds(50));
    if (status.exited) break;
  }
  ASSERT_TRUE(status.exited) << boot_test::ReadText(dir_.path() / "stderr.txt");
  EXPECT_EQ(status.code, 0) << boot_test::ReadText(dir_.path() / "stderr.txt");
  EXPECT_TRUE(seen) << "the window never showed the downloaded picture";

  int picture_gets = 0;
  int group_posts = 0;
  for (const nlohmann::json& request : backend_.Requests()) {
    if (request["path"] == "/files/carousel/carousel_4.png") ++picture_gets;
    if (request["path"] != "/pcqzpopen/dezod_recall") continue;
    ++group_posts;
    EXPECT_EQ(test_support::HeaderValue(request, "Vod-Access-Businessid"), "qzppcclient");
    EXPECT_EQ(test_support::HeaderValue(request, "Content-Type"), "application/json");
    const auto sent = nlohmann::json::parse(request["body"].get<std::string>());
    EXPECT_EQ(sent["condition"]["listS"]["error_code"]["repStr"], nlohmann::json::array({"0"}));
  }
  EXPECT_EQ(picture_gets, 1);
  EXPECT_EQ(group_posts, 1);
  // The picture stays in the temporary folder, named by channel and app ("<channel>_Mirolan").
  bool kept = false;
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path() / "tmp")) {
    if (entry.path().filename() == "carousel_0.png" &&
        entry.path().parent_path().filename().string().ends_with("_Mirolan")) {
      kept = boot_test::ReadText(entry.path()) == boot_test::ReadText(served);
    }
  }
  EXPECT_TRUE(kept);
}

// The peak resident memory of process `pid` so far (VmHWM), in KiB; 0 when it cannot be read.
long PeakResidentKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Four carousel pictures of some 400 KB each that declare 20000x20000 pixels: each counts as
// failed before the window decodes it, the skin's pictures stay, and the window process stays
// small while it installs and closes (decoded, each would take over a gigabyte).
TEST_F(WindowProcessTest, ModeOne_CarouselPictureBombsAreRefusedBeforeDecoding) {
  const std::string& display = test_support::PrivateDisplay();
  ASSERT_FALSE(display.empty());
  const fs::path pictures = dir_.path() / "backend" / "files" / "carousel";
  fs::create_directories(pictures);
  test_support::WritePngBomb(pictures / "bomb.png", 20000, 20000);
  StartBackend();
  const std::string url = backend_.Url("/files/carousel/bomb.png");
  const nlohmann::json description = {{"carousel_image_url", {url, url, url, url}}};
  ChildProgram installer;
  ASSERT_TRUE(StartInstaller(installer, display, {"--from-source=" + description.dump()}));

  // VmHWM only grows: its last reading before the exit is the run's peak.
  long peak_kib = 0;
  ExitStatus status;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    peak_kib = std::max(peak_kib, PeakResidentKib(installer.pid()));
    status = installer.Wait(std::chrono::milliseconds(20));
    if (status.exited) break;
  }
  ASSERT_TRUE(status.exited) << boot_test::ReadText(dir_.path() / "stderr.txt");
  EXPECT_EQ(status.code, 0) << boot_test::ReadText(dir_.path() / "stderr.txt");
  EXPECT_GT(peak_kib, 0);
  // Decoding one bomb alone would take gigabytes. The checked builds' shadow memory and
  // quarantine come on top of the window's own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr long kPeakLimitKib = 800 * 1024;
#else
  constexpr long kPeakLimitKib = 300 * 1024;
#endif
  EXPECT_LT(peak_kib, kPeakLimitKib) << "peak " << peak_kib / 1024 << " MiB";
  RecordProperty("peak_resident_mib", static_cast<int>(peak_kib / 1024));

  int picture_gets = 0;
  for (const nlohmann::json& request : backend_.Requests()) {
    if (request["path"] == "/files/carousel/bomb.png") ++picture_gets;
  }
  EXPECT_EQ(picture_gets, 4);
  int refusals = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path() / "tmp")) {
    if (entry.path().filename() != "mirolan_install.log") continue;
    for (const std::string& line : boot_test::LogLinesOf(entry.path())) {
      if (line.find("20000x20000 is far larger than the slide") != std::string::npos) ++refusals;
    }
  }
  EXPECT_EQ(refusals, 4);
}

// Four carousel pictures that are each a GIF of 400,000 one-pixel frames on a screen of
// 3880x1600 (some 9 MB, within the size check): the kit would decode such an animation on the
// window's thread for minutes, so the window would never close. Each counts as failed and is
// logged; the skin's pictures stay, the install ends and the installer exits with 0.
TEST_F(WindowProcessTest, ModeOne_ManyFrameGifCarouselPicturesAreRefused) {
  const std::string& display = test_support::PrivateDisplay();
  ASSERT_FALSE(display.empty());
  const fs::path pictures = dir_.path() / "backend" / "files" / "carousel";
  fs::create_directories(pictures);
  test_support::WriteManyFrameGif(pictures / "frames.gif", 3880, 1600, 400000);
  // The store's setup program waits for the test's gate, so the install cannot end (and the
  // window close, giving up its fetches) before all four pictures came and were judged.
  std::vector<test_support::PackedFile> store = test_support::StorePackage();
  store[0].content =
      "#!/bin/sh\n"
      "echo \"MirolanStore $*\" >> \"$MIROLAN_ROOT/setup-runs.txt\"\n"
      "while [ ! -e \"$MIROLAN_ROOT/setup-gate\" ]; do sleep 0.05; done\n";
  StartBackend(nlohmann::json::object(), store);
  const std::string url = backend_.Url("/files/carousel/frames.gif");
  const nlohmann::json description = {{"carousel_image_url", {url, url, url, url}}};
  ChildProgram installer;
  ASSERT_TRUE(StartInstaller(installer, display, {"--from-source=" + description.dump()}));

  const auto refusals = [&] {
    int count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path() / "tmp")) {
      if (entry.path().filename() != "mirolan_install.log") continue;
      for (const std::string& line : boot_test::LogLinesOf(entry.path())) {
        if (line.find("refused: not a PNG or JPEG picture") != std::string::npos) ++count;
      }
    }
    return count;
  };
  const bool judged = test_support::WaitUntil([&] { return refusals() == 4; },
                                              std::chrono::seconds(60));
  std::ofstream(root() / "setup-gate").close();
  const ExitStatus status = installer.Wait(std::chrono::seconds(120));
  ASSERT_TRUE(status.exited) << "the installer did not end";
  EXPECT_EQ(status.code, 0) << boot_test::ReadText(dir_.path() / "stderr.txt");
  EXPECT_TRUE(judged) << refusals() << " of the 4 pictures were refused";
  EXPECT_EQ(refusals(), 4);
}

}  // namespace
