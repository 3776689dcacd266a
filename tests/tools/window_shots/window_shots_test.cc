// mirolan-window-shots on the test's own X server: the three cards as PNG files of the window's
// sizes, their paths printed, and no session helper left on a desktop without a session bus;
// its help names what each command makes; a bad command line is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process/child_process.h"
#include "tests/support/test_util/adopted_processes.h"
#include "tests/support/test_util/captured_run.h"
#include "tests/support/test_util/scoped_env.h"
#include "tests/support/test_util/scoped_machine_root.h"
#include "tests/support/test_util/temp_dir.h"
#include "tests/support/ui_display/ui_display.h"

namespace {

namespace fs = std::filesystem;

struct PngSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// Width and height from the PNG's header chunk; zero when the file is no PNG.
PngSize SizeOfPng(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char header[24] = {};
  if (!in.read(reinterpret_cast<char*>(header), sizeof(header))) return {};
  if (header[1] != 'P' || header[2] != 'N' || header[3] != 'G') return {};
  const auto be32 = [&](int at) {
    return uint32_t(header[at]) << 24 | uint32_t(header[at + 1]) << 16 |
           uint32_t(header[at + 2]) << 8 | uint32_t(header[at + 3]);
  };
  return {be32(16), be32(20)};
}

TEST(WindowShotsTest, Cards_ThreePicturesAtTheWindowsSizes) {
  ASSERT_FALSE(test_support::PrivateDisplay().empty());
  test_support::TempDir dir("mirolan-shots");
  ASSERT_FALSE(dir.path().empty());
  const test_support::ScopedMachineRoot root(dir.path() / "root");
  // The window asks the back end for the feedback group: a loopback port nobody listens on.
  const test_support::ScopedEnv env[] = {
      {"TMPDIR", dir.path().string()},
      {"MIROLAN_API_BASE", "http://127.0.0.1:1"},
      {"MIROLAN_API_TEST_BASE", "http://127.0.0.1:1"},
  };
  const fs::path shots = dir.path() / "shots";
  const test_support::CapturedRun run =
      test_support::RunCaptured({WINDOW_SHOTS_BIN, "cards", shots.string()}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const struct {
    const char* name;
    PngSize size;
  } cards[] = {{"install_start_card.png", {664, 480}},
               {"custom_install_card.png", {664, 580}},
               {"installing_card.png", {664, 480}}};
  for (const auto& card : cards) {
    const PngSize size = SizeOfPng(shots / card.name);
    EXPECT_EQ(size.width, card.size.width) << card.name;
    EXPECT_EQ(size.height, card.size.height) << card.name;
    EXPECT_NE(run.out.find((shots / card.name).string() + "\n"), std::string::npos) << run.out;
  }
}

// On a desktop without a session bus (none named, no socket in the runtime folder) the cards
// are drawn and nothing outlives the program: no bus autolaunched for the display (dbus-launch,
// a dbus-daemon, its address under ~/.dbus), no accessibility bus or registry. The test adopts
// whatever the program leaves orphaned, so every process it started is seen here.
TEST(WindowShotsTest, CardsWithoutSessionBus_LeaveNoHelperBehind) {
  ASSERT_FALSE(test_support::PrivateDisplay().empty());
  test_support::TempDir dir("mirolan-shots");
  ASSERT_FALSE(dir.path().empty());
  const test_support::ScopedMachineRoot root(dir.path() / "root");
  const fs::path home = dir.path() / "home";
  fs::create_directories(home);
  const test_support::ScopedEnv env[] = {
      {"TMPDIR", dir.path().string()},
      {"HOME", home.string()},
      {"DBUS_SESSION_BUS_ADDRESS", nullptr},
      {"XDG_RUNTIME_DIR", nullptr},
      {"NO_AT_BRIDGE", nullptr},
      {"MIROLAN_API_BASE", "http://127.0.0.1:1"},
      {"MIROLAN_API_TEST_BASE", "http://127.0.0.1:1"},
  };
  const test_support::AdoptedProcesses adopted;
  ASSERT_TRUE(adopted.watching());
  const test_support::CapturedRun run = test_support::RunCaptured(
      {WINDOW_SHOTS_BIN, "cards", (dir.path() / "shots").string()}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  for (pid_t pid : adopted.LeftAfter(std::chrono::seconds(10))) {
    ADD_FAILURE() << "left running: " << pid << " " << test_support::CommandOf(pid);
  }
  EXPECT_FALSE(fs::exists(home / ".dbus")) << "a session bus was launched for the display";
}

// --help says what each command makes, besides the usage lines.
TEST(WindowShotsTest, Help_SaysWhatEachCommandMakes) {
  test_support::TempDir dir("mirolan-shots");
  ASSERT_FALSE(dir.path().empty());
  const test_support::CapturedRun run =
      test_support::RunCaptured({WINDOW_SHOTS_BIN, "--help"}, dir.path());
  EXPECT_EQ(run.status, 0);
  for (const char* part :
       {"usage: mirolan-window-shots cards DIR", "install_start_card.png",
        "custom_install_card.png", "installing_card.png", "its picture to FILE", "Exit status:"}) {
    EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out;
  }
}

// Without MIROLAN_ROOT the cards are drawn in a machine root of the run's own, in the temporary
// folder, which goes with the run: none is made under the home folder ("Nothing is installed").
TEST(WindowShotsTest, CardsWithoutMachineRoot_MakeNoneUnderTheHomeFolder) {
  ASSERT_FALSE(test_support::PrivateDisplay().empty());
  test_support::TempDir dir("mirolan-shots");
  ASSERT_FALSE(dir.path().empty());
  const fs::path home = dir.path() / "home";
  const fs::path tmp = dir.path() / "tmp";
  fs::create_directories(home);
  fs::create_directories(tmp);
  const test_support::ScopedEnv env[] = {
      {"MIROLAN_ROOT", nullptr},
      {"XDG_DATA_HOME", nullptr},
      {"HOME", home.string()},
      {"TMPDIR", tmp.string()},
      {"MIROLAN_API_BASE", "http://127.0.0.1:1"},
      {"MIROLAN_API_TEST_BASE", "http://127.0.0.1:1"},
  };
  const test_support::CapturedRun run = test_support::RunCaptured(
      {WINDOW_SHOTS_BIN, "cards", (dir.path() / "shots").string()}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "shots" / "installing_card.png"));
  EXPECT_TRUE(fs::is_empty(home)) << "something was made under the home folder";
  for (const auto& entry : fs::directory_iterator(tmp)) {
    EXPECT_NE(entry.path().filename().string().rfind("mirolan-window-shots-", 0), 0u)
        << entry.path() << " was left behind";
  }
}

// A picture folder that cannot be made is named with its cause, not a silent exit 1.
TEST(WindowShotsTest, CardsIntoAFolderThatCannotBeMade_SaysWhy) {
  ASSERT_FALSE(test_support::PrivateDisplay().empty());
  test_support::TempDir dir("mirolan-shots");
  ASSERT_FALSE(dir.path().empty());
  const test_support::ScopedMachineRoot root(dir.path() / "root");
  const fs::path file = dir.path() / "a-file";
  std::ofstream(file) << "x";
  struct Case {
    fs::path folder;
    std::string err;
  };
  const Case cases[] = {
      {"/proc/mirolan-nope",
       "mirolan-window-shots: cannot make the folder /proc/mirolan-nope: No such file or "
       "directory\n"},
      {file, "mirolan-window-shots: " + file.string() + " is no folder\n"},
      {file / "shots",
       "mirolan-window-shots: cannot make the folder " + (file / "shots").string() +
           ": Not a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.string());
    const test_support::CapturedRun run =
        test_support::RunCaptured({WINDOW_SHOTS_BIN, "cards", c.folder.string()}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
}

// A window that is not there yet is waited for, up to a minute, and the wait is said at once.
TEST(WindowShotsTest, GrabSaysAtOnceThatItWaitsForTheWindow) {
  ASSERT_FALSE(test_support::PrivateDisplay().empty());
  test_support::TempDir dir("mirolan-shots");
  ASSERT_FALSE(dir.path().empty());
  const fs::path err = dir.path() / "grab.err";
  test_support::ChildProcess grab;
  ASSERT_TRUE(grab.Start({WINDOW_SHOTS_BIN, "grab", "NoSuchClass", (dir.path() / "x.png").string(),
                          "--wait-ms", "0"},
                         err.string()));
  const std::string expected =
      "mirolan-window-shots: waiting up to 60 s for a window of class NoSuchClass\n";
  std::string text;
  for (int i = 0; i < 1000 && text != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(err);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_EQ(text, expected);
  grab.Stop();
}

TEST(WindowShotsTest, BadCommandLine_Exit2WithUsage) {
  test_support::TempDir dir("mirolan-shots");
  ASSERT_FALSE(dir.path().empty());
  const std::string see = "; see mirolan-window-shots --help\n";
  struct Case {
    std::vector<std::string> args;
    std::string first_line;  // of the standard error
  };
  const Case cases[] = {
      {{}, "mirolan-window-shots: no command given" + see},
      {{"cards"}, "mirolan-window-shots: cards takes DIR" + see},
      {{"frob"}, "mirolan-window-shots: unknown command 'frob'" + see},
      {{"grab", "c"}, "mirolan-window-shots: grab takes CLASS FILE [--wait-ms N]" + see},
      {{"grab", "c", "f", "x", "1"},
       "mirolan-window-shots: grab takes CLASS FILE [--wait-ms N]" + see},
      {{"grab", "c", "f", "--wait", "1"}, "mirolan-window-shots: unknown option '--wait'" + see},
      {{"grab", "c", "f", "--wait-ms", "x"},
       "mirolan-window-shots: option --wait-ms needs a whole number from 0 to 2147483647, not "
       "'x'" + see},
      {{"grab", "c", "f", "--wait-ms", "-5"},
       "mirolan-window-shots: option --wait-ms needs a whole number from 0 to 2147483647, not "
       "'-5'" + see},
      {{"grab", "c", "f", "--wait-ms"}, "mirolan-window-shots: option --wait-ms needs a value" + see},
      {{"cards", "d", "--wait-ms", "5"},
       "mirolan-window-shots: option --wait-ms is an option of grab only" + see},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), WINDOW_SHOTS_BIN);
    const test_support::CapturedRun run = test_support::RunCaptured(args, dir.path());
    EXPECT_EQ(run.status, 2) << c.first_line;
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), c.first_line);
    EXPECT_NE(run.err.find("usage: mirolan-window-shots"), std::string::npos);
  }
}

}  // namespace
