// MirolanInstaller.exe under the test's own X server, against mirolan-backend, closed from the
// desktop: the test sends the window the close request a window manager sends for Alt+F4, the
// task bar or a session's end (WM_DELETE_WINDOW). The request takes the close button's way on
// every card: the quit box, and the quit only when it is confirmed. A confirmed quit takes the
// window off the screen at once, while the process still waits for its engine.
//
// Everything is driven and watched from outside (X requests, xdotool clicks, the installer's
// files); the test polls at 50 ms and never ticks inside the installer's main loop.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/wide.h"
#include "src/global_config/install_trailer.h"
#include "tests/src/boot/installer_process.h"
#include "tests/support/component_backend/component_backend.h"
#include "tests/support/root_objects/root_objects_guard.h"
#include "tests/support/test_util/report_queue.h"
#include "tests/support/test_util/temp_dir.h"
#include "tests/support/test_util/wait_until.h"
#include "tests/support/ui_display/desktop.h"
#include "tests/support/ui_display/ui_display.h"

namespace {

namespace fs = std::filesystem;
using boot_test::ChildProgram;
using boot_test::ExitStatus;
using boot_test::ReadText;
using Clock = std::chrono::steady_clock;
using test_support::XWindowId;

constexpr char kWindowClass[] = "mirolan_install";
constexpr char kBoxClass[] = "mirolan_install_messagebox";

// Where the quit box's buttons are (464x220: "退出" at the left padding 20 after the feedback
// link, "取消" beside it).
constexpr int kConfirmX = 274;
constexpr int kCancelX = 394;
constexpr int kButtonY = 190;

// The viewable window of `class_name` once there is one, else 0 after `limit`.
XWindowId AwaitWindow(const std::string& class_name,
                      std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  XWindowId found = 0;
  test_support::WaitUntil(
      [&] {
        const std::vector<XWindowId> windows = test_support::ViewableWindows(class_name);
        if (!windows.empty()) found = windows.front();
        return found != 0;
      },
      limit);
  return found;
}

bool Click(XWindowId window, int x, int y) {
  return test_support::RunOnDisplay({"xdotool", "mousemove", "--window", std::to_string(window),
                                     std::to_string(x), std::to_string(y), "click", "1"})
             .code == 0;
}

class WindowCloseProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_FALSE(test_support::PrivateDisplay().empty()) << "Xvfb could not be started";
    fs::create_directories(root());
    fs::create_directories(dir_.path() / "tmp");
  }
  void TearDown() override { backend_.Stop(); }

  fs::path root() const { return dir_.path() / "root"; }
  fs::path log_file() const {
    return dir_.path() / "tmp" / "Zorvane" / "Mirolan" / "mirolan_install.log";
  }
  std::string Stderr() const { return ReadText(dir_.path() / "stderr.txt"); }
  bool Logged(const std::string& text) const {
    return ReadText(log_file()).find(text) != std::string::npos;
  }

  // The store and the engine on offer; `store` is the store's package, served at
  // `store_rate` bytes a second (0: at once).
  void StartBackend(const std::vector<test_support::PackedFile>& store, uint64_t store_rate) {
    std::optional<nlohmann::json> packed =
        test_support::PackStoreAndEngine(dir_.path() / "backend", store);
    ASSERT_TRUE(packed);
    nlohmann::json description = *packed;
    if (store_rate != 0) description["file_rates"] = {{"MirolanStore.7z", store_rate}};
    ASSERT_TRUE(backend_.Start(dir_.path() / "backend", description));
  }

  bool StartInstaller(ChildProgram& child, int mode, const std::string& program = MIROLAN_INSTALLER) {
    std::map<std::string, std::string> env = {{"MIROLAN_ROOT", root().string()},
                                              {"TMPDIR", (dir_.path() / "tmp").string()},
                                              {"MIROLAN_API_BASE", backend_.base_url()},
                                              {"MIROLAN_API_TEST_BASE", backend_.base_url()},
                                              {"DISPLAY", test_support::PrivateDisplay()}};
    env.merge(backend_.ReportEnv());
    return child.Start({program, "--mode=" + std::to_string(mode),
                        "--disable-self-update=1", "--full-install=1"},
                       env, dir_.path() / "stderr.txt");
  }

  // Asks `window` to close as the desktop does and returns the quit box it shows (0: none).
  static XWindowId CloseRequestShowsQuitBox(XWindowId window) {
    if (!test_support::SendCloseRequest(window)) return 0;
    return AwaitWindow(kBoxClass, std::chrono::seconds(20));
  }

  // Presses "退出" on `box` and waits until neither the box nor `window` is on the screen; the
  // time it took (ms) goes to `off_ms`.
  static void ConfirmAndAwaitOffScreen(XWindowId window, XWindowId box, long& off_ms) {
    const auto pressed = Clock::now();
    ASSERT_TRUE(Click(box, kConfirmX, kButtonY));
    ASSERT_TRUE(
        test_support::WaitUntil([&] { return !test_support::IsOnScreen(window) && !test_support::IsOnScreen(box); },
             test_support::Scaled(std::chrono::seconds(5))))
        << "the window stayed on the screen";
    off_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pressed).count();
  }

  // As above, recording the time it took as the test's "confirm_to_off_screen_ms". The bound of
  // the wait (five seconds, more under a sanitizer) is one that a machine busy on every
  // processor keeps (some 0.6 s under stress-ng on every core); that the window leaves without
  // waiting for the engine is judged by the engine still running then, where one runs.
  void ConfirmAndExpectOffScreenAtOnce(XWindowId window, XWindowId box) {
    long off_ms = 0;
    ASSERT_NO_FATAL_FAILURE(ConfirmAndAwaitOffScreen(window, box, off_ms));
    RecordProperty("confirm_to_off_screen_ms", static_cast<int>(off_ms));
  }

  // The parameters of every usage event of the run, by its "log_id": those the receiver got,
  // and those the installer's exit left in its queue for the next run. Reports travel in the
  // background and the exit waits for them only within fixed bounds, which a busy machine may
  // pass: an event in the queue is late, not lost, and counts here (the test says how many).
  std::map<std::string, nlohmann::json> RunEvents() {
    int waiting = 0;
    std::map<std::string, nlohmann::json> events =
        test_support::EventsOfTheRun(backend_.ReceivedEvents(), root(), &waiting);
    for (const auto& [log_id, params] : events) {
      EXPECT_FALSE(params.contains("error")) << params.dump();
    }
    if (waiting != 0) {
      std::cout << waiting << " of the run's " << events.size()
                << " usage events waited in its queue for the next run\n";
    }
    RecordProperty("events_left_in_queue", waiting);
    return events;
  }

  // Each event of the run with a card as "<code> <card> <element> <source card>".
  std::multiset<std::string> Events() {
    std::multiset<std::string> rows;
    for (const auto& [log_id, params] : RunEvents()) {
      if (!params.contains("card_id")) continue;
      std::string row = params.at("event_code").get<std::string>() + " " +
                        params.at("card_id").get<std::string>() + " " +
                        params.value("element_id", std::string());
      if (params.contains("source_card_id")) row += " " + params.value("source_card_id", "");
      rows.insert(row);
    }
    return rows;
  }
  void ExpectEvents(const std::vector<std::string>& expected) {
    const std::multiset<std::string> rows = Events();
    for (const std::string& row : expected) EXPECT_TRUE(rows.count(row)) << row;
  }

  test_support::TempDir dir_{"mirolan-window-close"};
  // Goes after the processes of the test (members declared below, and those TearDown ends).
  test_support::RootObjectsGuard objects_{root()};
  test_support::BackendProcess backend_{MIROLAN_BACKEND_BIN};
};

// A close request while the store's package downloads shows the quit box; "退出" takes the
// window off the screen at once, while the engine is still ending its download, and
// the run ends with 9 (the cancelled download).
TEST_F(WindowCloseProcessTest, DuringDownload_QuitConfirmedLeavesTheScreenAtOnceAndEndsWith9) {
  std::vector<test_support::PackedFile> store = test_support::StorePackage();
  // Keeps the download going for about half a minute.
  store.push_back(test_support::IncompressibleFile("filler.bin", 2 << 20, 24));
  StartBackend(store, 64 << 10);
  ChildProgram installer;
  ASSERT_TRUE(StartInstaller(installer, 1));

  const XWindowId window = AwaitWindow(kWindowClass);
  ASSERT_NE(window, 0u) << Stderr();
  ASSERT_TRUE(test_support::WaitUntil([&] { return Logged("start download MirolanStore"); },
                   std::chrono::seconds(60)))
      << Stderr();
  const XWindowId box = CloseRequestShowsQuitBox(window);
  ASSERT_NE(box, 0u) << "no quit box after the close request";
  EXPECT_TRUE(test_support::IsOnScreen(window)) << "the request alone closes nothing";

  ConfirmAndExpectOffScreenAtOnce(window, box);
  if (HasFatalFailure()) return;
  EXPECT_FALSE(installer.Wait(std::chrono::milliseconds(0)).exited)
      << "the window left before the engine had ended";

  const ExitStatus status = installer.Wait(std::chrono::seconds(60));
  ASSERT_TRUE(status.exited) << Stderr();
  EXPECT_EQ(status.code, 9) << Stderr();
  EXPECT_TRUE(test_support::SetupRuns(root()).empty()) << "nothing was installed";
  ExpectEvents({"dt_clck installing_card close_btn",
                "dt_imp quit_install_card confirm_btn installing_card",
                "dt_clck quit_install_card confirm_btn installing_card",
                "dt_imp_end quit_install_card confirm_btn installing_card",
                "dt_imp_end installing_card close_btn"});
}

// A close request while the store's setup program runs shows the quit box; "取消" leaves the
// window up and the installation goes on to its end, the hand-over to the store and 0.
TEST_F(WindowCloseProcessTest, DuringInstall_QuitCancelledLetsTheInstallFinish) {
  std::vector<test_support::PackedFile> store = test_support::StorePackage();
  // The store's setup program runs until the test opens its gate.
  store[0].content =
      "#!/bin/sh\n"
      "echo \"MirolanStore $*\" >> \"$MIROLAN_ROOT/setup-runs.txt\"\n"
      "while [ ! -e \"$MIROLAN_ROOT/setup-gate\" ]; do sleep 0.05; done\n";
  StartBackend(store, 0);
  ChildProgram installer;
  ASSERT_TRUE(StartInstaller(installer, 1));

  const XWindowId window = AwaitWindow(kWindowClass);
  ASSERT_NE(window, 0u) << Stderr();
  ASSERT_TRUE(test_support::WaitUntil([&] { return !test_support::SetupRuns(root()).empty(); },
                   std::chrono::seconds(60)))
      << Stderr();
  const XWindowId box = CloseRequestShowsQuitBox(window);
  ASSERT_NE(box, 0u) << "no quit box after the close request";
  ASSERT_TRUE(Click(box, kCancelX, kButtonY));
  ASSERT_TRUE(test_support::WaitUntil([&] { return !test_support::IsOnScreen(box); }, std::chrono::seconds(10)));
  EXPECT_TRUE(test_support::IsOnScreen(window));

  std::ofstream(root() / "setup-gate") << "go";
  const ExitStatus status = installer.Wait(std::chrono::seconds(120));
  ASSERT_TRUE(status.exited) << Stderr();
  EXPECT_EQ(status.code, 0) << Stderr();
  EXPECT_EQ(test_support::SetupRuns(root()).size(), 2u);
  ExpectEvents({"dt_clck installing_card close_btn",
                "dt_clck quit_install_card cancel_btn installing_card",
                "dt_imp_end quit_install_card cancel_btn installing_card",
                // The hand-over to the store, which closes the window.
                "dt_clck install_complete_card complete_btn"});
  EXPECT_FALSE(Events().count("dt_clck quit_install_card confirm_btn installing_card"));
}

// On the install card, before anything runs: the first close request's box is itself closed
// from the desktop (as its close button), the second is answered "取消", and the card stays;
// the third is confirmed and the window leaves the screen at once; the run ends with 0,
// nothing installed.
TEST_F(WindowCloseProcessTest, InstallCard_EachCloseRequestAsksFirst) {
  StartBackend(test_support::StorePackage(), 0);
  ChildProgram installer;
  ASSERT_TRUE(StartInstaller(installer, 0));

  const XWindowId window = AwaitWindow(kWindowClass);
  ASSERT_NE(window, 0u) << Stderr();
  XWindowId box = CloseRequestShowsQuitBox(window);
  ASSERT_NE(box, 0u) << "no quit box after the first close request";
  ASSERT_TRUE(test_support::SendCloseRequest(box));
  ASSERT_TRUE(test_support::WaitUntil([&] { return !test_support::IsOnScreen(box); }, std::chrono::seconds(10)));
  EXPECT_TRUE(test_support::IsOnScreen(window));

  box = CloseRequestShowsQuitBox(window);
  ASSERT_NE(box, 0u) << "no quit box after the second close request";
  ASSERT_TRUE(Click(box, kCancelX, kButtonY));
  ASSERT_TRUE(test_support::WaitUntil([&] { return !test_support::IsOnScreen(box); }, std::chrono::seconds(10)));
  EXPECT_TRUE(test_support::IsOnScreen(window));
  EXPECT_FALSE(installer.Wait(std::chrono::milliseconds(0)).exited);

  box = CloseRequestShowsQuitBox(window);
  ASSERT_NE(box, 0u) << "no quit box after the third close request";
  ConfirmAndExpectOffScreenAtOnce(window, box);
  if (HasFatalFailure()) return;

  const ExitStatus status = installer.Wait(std::chrono::seconds(60));
  ASSERT_TRUE(status.exited) << Stderr();
  EXPECT_EQ(status.code, 0) << Stderr();
  EXPECT_TRUE(test_support::SetupRuns(root()).empty()) << "nothing was installed";
  ExpectEvents({"dt_clck install_start_card close_btn",
                "dt_clck quit_install_card close_btn install_start_card",
                "dt_clck quit_install_card cancel_btn install_start_card",
                "dt_clck quit_install_card confirm_btn install_start_card",
                "dt_imp_end install_start_card install_btn"});
  EXPECT_EQ(Events().count("dt_clck install_start_card close_btn"), 3u) << "one per request";
  EXPECT_EQ(Events().count("dt_imp quit_install_card confirm_btn install_start_card"), 3u);
}

// The first `count` characters of a name of CJK characters drawn at random: text that does not
// compress well, as a long display name in another script would be.
std::wstring RandomCjkName(size_t count) {
  std::mt19937 random(30);
  std::uniform_int_distribution<int> pick(0x4E00, 0x9FA5);
  std::wstring name;
  for (size_t i = 0; i < count; ++i) name += static_cast<wchar_t>(pick(random));
  return name;
}

// An installer whose install description (appended behind it, as distributed installers carry
// it) names an app of install priority 1 with a display name of 300,000 characters (some 900 KB):
// the window's caption and the quit box's caption show its first 64 characters, the quit box
// keeps its 464x220 on the screen and answers, and every usage event of the run reaches the
// receiver decodable, the description in it cut to fit the frame, or waits in the run's queue
// (a machine this busy may pass the exit's bounds before the last ones went).
TEST_F(WindowCloseProcessTest, LongDisplayName_CaptionsWithinTheBoundAndEveryEventArrives) {
  StartBackend(test_support::StorePackage(), 0);
  const std::wstring name = RandomCjkName(300000);
  const nlohmann::json description = {{"display_name", platform::WideToUtf8(name)},
                                      {"install_priority", 1},
                                      {"app_id", "com.example.game"}};
  const fs::path program = dir_.path() / "bin" / "MirolanInstaller.exe";
  fs::create_directories(program.parent_path());
  fs::copy_file(MIROLAN_INSTALLER, program);
  std::ofstream(program, std::ios::binary | std::ios::app)
      << description.dump() + mirolan::MakeInstallTrailer(description.dump());
  ChildProgram installer;
  ASSERT_TRUE(StartInstaller(installer, 0, program.string()));

  const std::string shown = platform::WideToUtf8(name.substr(0, 64));
  const auto caption = [](XWindowId window) {
    std::string out = test_support::RunOnDisplay({"xdotool", "getwindowname",
                                                  std::to_string(window)}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  const XWindowId window = AwaitWindow(kWindowClass);
  ASSERT_NE(window, 0u) << Stderr();
  EXPECT_EQ(caption(window), shown);
  const XWindowId box = CloseRequestShowsQuitBox(window);
  ASSERT_NE(box, 0u) << "no quit box";
  EXPECT_EQ(caption(box), shown);
  const std::string geometry = test_support::RunOnDisplay(
      {"xdotool", "getwindowgeometry", std::to_string(box)}).out;
  EXPECT_NE(geometry.find("Geometry: 464x220"), std::string::npos) << geometry;
  long off_ms = 0;
  ConfirmAndAwaitOffScreen(window, box, off_ms);
  if (HasFatalFailure()) return;
  const ExitStatus status = installer.Wait(std::chrono::seconds(60));
  ASSERT_TRUE(status.exited) << Stderr();
  EXPECT_EQ(status.code, 0) << Stderr();

  ExpectEvents({"dt_clck install_start_card close_btn",
                "dt_clck quit_install_card confirm_btn install_start_card"});
  // The client numbers the events it makes ("seq" from 0): none of them is missing, at the
  // receiver or in the queue. The queue keeps an event whole; what is sent has the description
  // cut to fit the frame.
  std::set<long> seqs;
  for (const auto& [log_id, params] : RunEvents()) {
    seqs.insert(std::stol(params.at("seq").get<std::string>()));
  }
  for (const nlohmann::json& event : backend_.ReceivedEvents()) {
    const nlohmann::json& params = event.at("params");
    if (params.contains("from_source")) {
      const std::string sent = params.at("from_source").get<std::string>();
      EXPECT_LT(sent.size(), 64u * 1024) << event.at("event_code");
      EXPECT_EQ(description.dump().compare(0, sent.size(), sent), 0) << "a prefix";
    }
  }
  ASSERT_FALSE(seqs.empty()) << "no event arrived";
  EXPECT_EQ(*seqs.begin(), 0);
  EXPECT_EQ(static_cast<size_t>(*seqs.rbegin()) + 1, seqs.size()) << "an event is missing";
  for (const nlohmann::json& line : backend_.ReportEvents()) {
    EXPECT_FALSE(line.contains("error")) << line.dump().substr(0, 200);
  }
  EXPECT_FALSE(Logged("could not be packed"));
}

}  // namespace
