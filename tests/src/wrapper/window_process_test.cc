// MirolanInstaller.exe in install mode 1 under the test's own X server, against the demo's kind
// of back end: the window shows (xdotool finds its class from outside), installs and closes
// itself with the hand-over; the process exits with 0. Its card events reach the back end's
// reporting receiver, or wait in the installer's queue for the next run when its exit did not
// wait for them. Every wait is for an event: the store's setup program waits at a gate until the
// test has seen what it looks for, so a slow machine cannot end the install first.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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
#include "tests/support/test_util/many_scan_jpeg.h"
#include "tests/support/test_util/png_bomb.h"
#include "tests/support/test_util/report_queue.h"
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

  // The store's package with a setup program that waits at a gate until OpenGate: the install,
  // and with it the window, cannot end before the test has seen what it waits for, however slow
  // the machine.
  static std::vector<test_support::PackedFile> GatedStorePackage() {
    std::vector<test_support::PackedFile> store = test_support::StorePackage();
    store[0].content =
        "#!/bin/sh\n"
        "echo \"MirolanStore $*\" >> \"$MIROLAN_ROOT/setup-runs.txt\"\n"
        "while [ ! -e \"$MIROLAN_ROOT/setup-gate\" ]; do sleep 0.05; done\n";
    return store;
  }
  void OpenGate() const { std::ofstream(root() / "setup-gate").close(); }

  // Polls `seen` every 50 ms while the installer runs, at most a minute, then opens the gate and
  // gives the installer two minutes to end. `seen_in_time` says whether `seen` held.
  ExitStatus OpenGateOnceSeen(ChildProgram& installer, const std::function<bool()>& seen,
                              bool& seen_in_time) const {
    seen_in_time = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!seen_in_time && std::chrono::steady_clock::now() < deadline) {
      seen_in_time = seen();
      if (!seen_in_time && installer.Wait(std::chrono::milliseconds(50)).exited) break;
    }
    OpenGate();
    return installer.Wait(std::chrono::seconds(120));
  }

  // The installer log's lines that hold `text`.
  int CountLogLines(const std::string& text) const {
    int count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path() / "tmp")) {
      if (entry.path().filename() != "mirolan_install.log") continue;
      for (const std::string& line : boot_test::LogLinesOf(entry.path())) {
        if (line.find(text) != std::string::npos) ++count;
      }
    }
    return count;
  }

  // The carousel pictures' folder of the run ("<channel>_Mirolan").
  fs::path CarouselFolder() const {
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path() / "tmp")) {
      if (entry.is_directory() && entry.path().filename().string().ends_with("_Mirolan")) {
        return entry.path();
      }
    }
    return {};
  }

  // An install in mode 1 whose four carousel pictures are `picture`. The store's setup program
  // waits at the gate until `judged` holds (at most a minute), so the install cannot end (and
  // the window close, giving up its fetches) before all four pictures came and were judged.
  // `judged_in_time` says whether the gate opened on `judged`.
  ExitStatus InstallWithCarouselPictures(const std::string& picture,
                                         const std::function<bool()>& judged,
                                         bool& judged_in_time) {
    judged_in_time = false;
    const std::string& display = test_support::PrivateDisplay();
    if (display.empty()) return {};
    const fs::path pictures = dir_.path() / "backend" / "files" / "carousel";
    fs::create_directories(pictures);
    std::ofstream(pictures / "picture", std::ios::binary) << picture;
    StartBackend(nlohmann::json::object(), GatedStorePackage());
    const std::string url = backend_.Url("/files/carousel/picture");
    const nlohmann::json description = {{"carousel_image_url", {url, url, url, url}}};
    ChildProgram installer;
    if (!StartInstaller(installer, display, {"--from-source=" + description.dump()})) return {};
    return OpenGateOnceSeen(installer, judged, judged_in_time);
  }

  test_support::TempDir dir_{"mirolan-window-process"};
  // Goes after the processes of the test (members declared below, and those TearDown ends).
  test_support::RootObjectsGuard objects_{root()};
  test_support::BackendProcess backend_{MIROLAN_BACKEND_BIN};
};

TEST_F(WindowProcessTest, ModeOne_WindowShownWhileItInstallsThenExitZero) {
  const std::string& display = test_support::PrivateDisplay();
  ASSERT_FALSE(display.empty());
  StartBackend(nlohmann::json::object(), GatedStorePackage());
  ChildProgram installer;
  ASSERT_TRUE(StartInstaller(installer, display));

  // The install waits at the gate until the window was found with its icon.
  std::string icon;  // the window's icon as the desktop reads it
  bool found = false;
  const ExitStatus status = OpenGateOnceSeen(
      installer,
      [&] {
        const test_support::ProgramOutput search =
            test_support::RunOnDisplay({"xdotool", "search", "--class", "mirolan_install"});
        if (search.code != 0 || search.out.empty()) return false;
        icon = test_support::IconSummary(test_support::WindowIcon(search.out));
        return !icon.empty();
      },
      found);
  ASSERT_TRUE(status.exited) << boot_test::ReadText(dir_.path() / "stderr.txt");
  EXPECT_EQ(status.code, 0) << boot_test::ReadText(dir_.path() / "stderr.txt");
  EXPECT_TRUE(found) << "xdotool found no window of class mirolan_install with an icon";
  EXPECT_EQ(icon, "16x16 32x32 48x48") << "the program's icon, resource 101";
  EXPECT_EQ(test_support::SetupRuns(root()).size(), 2u);
  EXPECT_TRUE(fs::exists(root() / "drive_c" / "Program Files" / "Zorvane" / "Mirolan"));

  // The window's card events arrived, with the screen the display gave; an event that the exit
  // did not wait for waits in the queue for the next run, which counts too.
  int queued = 0;
  std::set<std::string> cards;
  for (const auto& [log_id, params] :
       test_support::EventsOfTheRun(backend_.ReceivedEvents(), root(), &queued)) {
    EXPECT_EQ(params.value("resolution", ""), "1280x1024");
    if (!params.contains("card_id")) continue;
    EXPECT_EQ(params.value("page_id", ""), "popup_install");
    cards.insert(params.at("event_code").get<std::string>() + " " +
                 params.at("card_id").get<std::string>() + " " +
                 params.value("element_id", std::string()));
  }
  RecordProperty("events_left_in_queue", queued);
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
                 {{"zr_number", 700100300}, {"zr_group_link", "https://join.example/g"}}}},
               GatedStorePackage());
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

  // The install waits at the gate until the window shows the picture.
  bool seen = false;
  const fs::path shot = dir_.path() / "window.png";
  const ExitStatus status = OpenGateOnceSeen(
      installer,
      [&] {
        const test_support::ProgramOutput search =
            test_support::RunOnDisplay({"xdotool", "search", "--class", "mirolan_install"});
        const unsigned long id =
            search.code == 0 ? std::strtoul(search.out.c_str(), nullptr, 10) : 0;
        return id != 0 &&
               test_support::SaveWindowPng(reinterpret_cast<ui::HWND>(static_cast<uintptr_t>(id)),
                                           shot.string()) &&
               picture_pixels(shot) > 485 * 200 / 2;
      },
      seen);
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
  // The picture stays in the temporary folder, named by channel and app ("<channel>_Mirolan"),
  // as the slide's picture made from it: a PNG of the slide's 485x200.
  const fs::path kept = CarouselFolder() / "carousel_0.png";
  int width = 0, height = 0;
  EXPECT_NE(gdk_pixbuf_get_file_info(kept.c_str(), &width, &height), nullptr) << kept;
  EXPECT_EQ(width, 485);
  EXPECT_EQ(height, 200);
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
  StartBackend(nlohmann::json::object(), GatedStorePackage());
  const std::string url = backend_.Url("/files/carousel/bomb.png");
  const nlohmann::json description = {{"carousel_image_url", {url, url, url, url}}};
  ChildProgram installer;
  ASSERT_TRUE(StartInstaller(installer, display, {"--from-source=" + description.dump()}));

  // The install waits at the gate until the four pictures were refused. VmHWM only grows: its
  // last reading before the exit is the run's peak.
  const std::string refused = "20000x20000 is far larger than the slide";
  long peak_kib = 0;
  bool judged = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  ExitStatus status;
  while (std::chrono::steady_clock::now() < deadline) {
    peak_kib = std::max(peak_kib, PeakResidentKib(installer.pid()));
    if (!judged && CountLogLines(refused) == 4) {
      judged = true;
      OpenGate();
    }
    status = installer.Wait(std::chrono::milliseconds(20));
    if (status.exited) break;
  }
  OpenGate();
  EXPECT_TRUE(judged) << CountLogLines(refused) << " of the 4 pictures were refused";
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
  EXPECT_EQ(CountLogLines(refused), 4);
}

// Four carousel pictures that are each a GIF of 400,000 one-pixel frames on a screen of
// 3880x1600 (some 9 MB, within the size check): a decoder would work through such an animation
// for minutes, so the window would never close. Each counts as failed and is logged; the skin's
// pictures stay, the install ends and the installer exits with 0.
TEST_F(WindowProcessTest, ModeOne_ManyFrameGifCarouselPicturesAreRefused) {
  const test_support::TempDir gif_dir("many-frame-gif");
  test_support::WriteManyFrameGif(gif_dir.path() / "frames.gif", 3880, 1600, 400000);
  const std::string gif = boot_test::ReadText(gif_dir.path() / "frames.gif");
  const std::string refused = "refused: not a PNG or JPEG picture";
  bool judged = false;
  const ExitStatus status = InstallWithCarouselPictures(
      gif, [&] { return CountLogLines(refused) == 4; }, judged);
  ASSERT_TRUE(status.exited) << "the installer did not end";
  EXPECT_EQ(status.code, 0) << boot_test::ReadText(dir_.path() / "stderr.txt");
  EXPECT_TRUE(judged) << CountLogLines(refused) << " of the 4 pictures were refused";
  EXPECT_EQ(CountLogLines(refused), 4);
}

// Four carousel pictures that are each a progressive 3880x1600 JPEG of 20,000 scans (some
// 300 KB) whose scans after the first sit behind an empty APP5 segment ("FF E5 00 00"):
// decoding one whole is a pass over the picture per scan, minutes of work. The fetching
// thread's decoder stops each once it begins its 65th scan; each counts as failed and is
// logged, the window never decodes it, the skin's pictures stay, the install ends, the window
// closes and the installer exits with 0 well within a minute.
TEST_F(WindowProcessTest, ModeOne_ManyScanJpegCarouselPicturesAreRefusedByTheDecoder) {
  test_support::ManyScanJpegOptions hidden;
  hidden.empty_app5_after_first_scan = true;
  const std::string refused = "refused: a JPEG of more than 64 scans";
  bool judged = false;
  const ExitStatus status = InstallWithCarouselPictures(
      test_support::ManyScanJpeg(3880, 1600, 20000, hidden),
      [&] { return CountLogLines(refused) == 4; }, judged);
  ASSERT_TRUE(status.exited) << "the installer did not end within a minute";
  EXPECT_EQ(status.code, 0) << boot_test::ReadText(dir_.path() / "stderr.txt");
  EXPECT_TRUE(judged) << CountLogLines(refused) << " of the 4 pictures were refused";
  EXPECT_EQ(CountLogLines(refused), 4);
}

// Four carousel pictures that are each a progressive 3880x1600 JPEG of a usual ten scans: the
// fetching thread decodes each and writes the slide's picture of ours (a 485x200 PNG) over the
// fetched file, which is what the window loads. The downloaded JPEG is gone from the folder.
TEST_F(WindowProcessTest, ModeOne_JpegCarouselPicturesBecomeSlidePicturesOfOurs) {
  const auto slides = [&] {
    const fs::path folder = CarouselFolder();
    if (folder.empty()) return 0;
    int count = 0;
    for (int i = 0; i < 4; ++i) {
      int width = 0, height = 0;
      const fs::path path = folder / ("carousel_" + std::to_string(i) + ".png");
      GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), &width, &height);
      if (format == nullptr) continue;
      char* name = gdk_pixbuf_format_get_name(format);
      if (name != nullptr && std::string(name) == "png" && width == 485 && height == 200) ++count;
      g_free(name);
    }
    return count;
  };
  bool judged = false;
  const ExitStatus status = InstallWithCarouselPictures(
      test_support::ManyScanJpeg(3880, 1600, 10), [&] { return slides() == 4; }, judged);
  ASSERT_TRUE(status.exited) << "the installer did not end";
  EXPECT_EQ(status.code, 0) << boot_test::ReadText(dir_.path() / "stderr.txt");
  EXPECT_TRUE(judged) << slides() << " of the 4 pictures became slides";
  EXPECT_EQ(slides(), 4);
  EXPECT_EQ(CountLogLines("carousel image"), 0) << "nothing refused";
}

}  // namespace
