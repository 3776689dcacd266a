/*
 * Checks the system helpers on a POSIX host: how ShellExecuteAndWait reports exit codes, splits
 * parameters, uses a working folder, skips the wait, maps start failures to Win32 codes with a
 * cause text, runs drive-letter paths and opens URLs; then process lookup by name, the module
 * name, known folders and elevation. The SystemUtils fixture gives each test a fresh temporary
 * folder with a machine root at its "root" subfolder, which the drive-letter and known-folder
 * tests resolve paths into. Child programs are /bin/sh scripts that report through files in that
 * folder, which the tests read back.
 */
#include "common/utils/system.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "platform/base/wide.h"
#include "platform/machine/known_folders.h"
#include "platform/process/command_line.h"
#include "platform/process/process.h"
#include "tests/support/test_util/scoped_env.h"
#include "tests/support/test_util/scoped_machine_root.h"
#include "tests/support/test_util/store_lookalike.h"
#include "tests/support/test_util/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using namespace std::chrono_literals;

class SystemUtils : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty()) << temp_.error();
    dir_ = temp_.path();
    root_.emplace(dir_ / "root");
  }
  void TearDown() override {
    // The machine root ends before its folder is removed; the error_code overload keeps a failed
    // removal from throwing out of TearDown.
    root_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // A file that does not exist reads as an empty string, which the polling loop of the no-wait
  // test relies on.
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static void WriteScript(const fs::path& p, const std::string& body) {
    // owner_all gives the owner read, write and execute, so the script can be started directly as
    // a program through its shebang line.
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
  }
  static std::wstring W(const fs::path& p) { return platform::WideFromPath(p); }

  test_support::TempDir temp_{"mirolan-sys"};  // removed last
  fs::path dir_;
  std::optional<test_support::ScopedMachineRoot> root_;
};

TEST_F(SystemUtils, ShellExecuteAndWait_ReturnsTheExitCode) {
  for (int code : {0, 1, 3, 200}) {
    EXPECT_EQ(utils::ShellExecuteAndWait(L"/bin/sh", L"-c \"exit " + std::to_wstring(code) + L"\"", true, L""),
              static_cast<uint32_t>(code));
  }
  // A child killed by a signal is reported as 128 plus the signal number, for SIGKILL 128 + 9 =
  // 137.
  EXPECT_EQ(utils::ShellExecuteAndWait(L"/bin/sh", L"-c \"kill -9 $$\"", true, L""), 128u + SIGKILL);
}

TEST_F(SystemUtils, ShellExecuteAndWait_SplitsParametersByWindowsRules) {
  const fs::path out = dir_ / "args.txt";
  // No shell ever sees the parameters: quotes, blanks and shell characters arrive as written.
  const std::wstring params = L"-c \"printf '%s|' \\\"$@\\\" > \\\"$0\\\"\" " +
                              platform::QuoteArgument(W(out)) +
                              L" \"a b\" \"\" \"c\\\"d\" \u4E2D\u6587 ;rm $HOME `x` \\\\server";
  // The word after the -c script becomes $0, the output file, and the rest become $@, each printed
  // with a trailing '|'. "a b" stays one argument, "" gives the empty field between "a b|" and
  // "|c\"d|", the backslashes not before a quote stay literal, and ;rm, $HOME and `x` reach the
  // script unexpanded.
  EXPECT_EQ(utils::ShellExecuteAndWait(L"/bin/sh", params, true, L""), 0u);
  EXPECT_EQ(Read(out), "a b||c\"d|\xE4\xB8\xAD\xE6\x96\x87|;rm|$HOME|`x`|\\\\server|");
}

TEST_F(SystemUtils, ShellExecuteAndWait_UsesTheWorkingFolder) {
  fs::create_directories(dir_ / "work dir");
  EXPECT_EQ(utils::ShellExecuteAndWait(L"/bin/sh", L"-c \"pwd > here.txt\"", true, W(dir_ / "work dir")), 0u);
  // The expected text is the canonical path, so a temporary folder reached through a link still
  // matches what pwd prints.
  EXPECT_EQ(Read(dir_ / "work dir" / "here.txt"), fs::canonical(dir_ / "work dir").string() + "\n");
}

TEST_F(SystemUtils, ShellExecuteAndWait_WithoutWaitReturnsZeroAtOnce) {
  const fs::path fifo = dir_ / "gate";
  // The child's cat blocks opening this FIFO until a writer opens it, so the child cannot finish
  // before the gate below is opened.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The child blocks until this test opens the gate, so a wait would never come back.
  EXPECT_EQ(utils::ShellExecuteAndWait(L"/bin/sh", L"-c \"cat gate > out.txt; exit 7\"", false, W(dir_)), 0u);
  {
    // Opening the FIFO for writing meets the child's read end; closing it at the end of the block
    // gives cat its end of input.
    std::ofstream gate(fifo);
    gate << "opened\n";
  }
  // Waits up to 500 × 10 ms = 5 s for the child to copy the line; its exit code 7 is never seen,
  // since the call already returned 0.
  for (int i = 0; i < 500 && Read(dir_ / "out.txt").empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(Read(dir_ / "out.txt"), "opened\n");
}

// Each failed start gives its Win32 error and says why in the system's words; arguments longer
// than one argument may be (128 KiB) fail as an over-long Windows command line does.
TEST_F(SystemUtils, ShellExecuteAndWait_StartFailuresGiveWin32ErrorsAndTheirCause) {
  std::ofstream(dir_ / "readme.txt") << "text";
  WriteScript(dir_ / "ok.sh", "exit 0");
  // 140000 characters plus two quotes exceed the 131072 bytes of 128 KiB.
  const std::wstring too_long = L"\"" + std::wstring(140000, L'a') + L"\"";
  struct Case {
    std::wstring program, parameters, folder;
    uint32_t result;
    std::string cause;
  };
  // The rows are a missing file, an empty name, a name not on PATH, a folder, a text file without
  // execute permission, a missing working folder, an unmapped drive letter and over-long
  // parameters.
  const Case cases[] = {
      {W(dir_ / "missing.exe"), L"", L"", 2, "No such file or directory"},
      {L"", L"", L"", 2, "no program named"},
      {L"no-such-program-anywhere", L"", L"", 2, "No such file or directory"},
      {W(dir_), L"", L"", 5, "Permission denied"},
      {W(dir_ / "readme.txt"), L"", L"", 193, "Permission denied"},
      {W(dir_ / "ok.sh"), L"", W(dir_ / "missing"), 267, "No such file or directory"},
      {L"Q:\\unmapped\\x.exe", L"", L"", 3, "its drive is not mapped"},
      {W(dir_ / "ok.sh"), too_long, L"", 206, "Argument list too long"},
  };
  for (const auto& c : cases) {
    const std::string what = platform::WideToUtf8(c.program).substr(0, 200);
    // The cause starts with stale text, so each check shows that the call overwrites it.
    std::string failure = "left from before";
    // Each case runs three ways that must give the same code: waiting with no cause pointer, not
    // waiting, and waiting with the fifth argument true, the last two filling the cause. A start
    // failure is thus reported even when the call does not wait.
    EXPECT_EQ(utils::ShellExecuteAndWait(c.program, c.parameters, true, c.folder), c.result) << what;
    EXPECT_EQ(utils::ShellExecuteAndWait(c.program, c.parameters, false, c.folder, false, &failure),
              c.result) << what;
    EXPECT_EQ(failure, c.cause) << what;
    EXPECT_EQ(utils::ShellExecuteAndWait(c.program, c.parameters, true, c.folder, true, &failure),
              c.result) << what;
    EXPECT_EQ(failure, c.cause) << what;
  }
  std::string failure = "left from before";
  EXPECT_EQ(utils::ShellExecuteAndWait(W(dir_ / "ok.sh"), L"", true, L"", false, &failure), 0u);
  // A start that succeeds empties the cause.
  EXPECT_EQ(failure, "") << "a good start leaves no cause";
}

TEST_F(SystemUtils, ShellExecuteAndWait_AcceptsWindowsPathsOfMappedDrives) {
  const auto tools = platform::KnownFolderPath(platform::CSIDL_PROGRAM_FILES);
  ASSERT_TRUE(tools.has_value());
  // The known Program Files folder lies inside the machine root, so the drive-letter path below
  // reaches this script, whose exit 5 proves it ran.
  WriteScript(*tools / "Setup.exe", "exit 5");
  EXPECT_EQ(utils::ShellExecuteAndWait(L"C:\\Program Files\\Setup.exe", L"", true, L""), 5u);
}

TEST_F(SystemUtils, ShellExecuteAndWait_OpensUrlsWithTheDesktopOpener) {
  fs::create_directories(dir_ / "bin");
  // PATH holds only the still empty bin folder, so no opener is found; ScopedEnv restores PATH
  // when the test ends.
  ScopedEnv path("PATH", (dir_ / "bin").c_str());
  const std::wstring url = L"https://example.invalid/rule/preview?a=1&b=two words";
  std::string failure;
  EXPECT_EQ(utils::ShellExecuteAndWait(url, L"", false, L"", false, &failure),
            platform::ERROR_NO_ASSOCIATION);
  EXPECT_EQ(failure, "no opener (xdg-open) found");

  // It writes beside its own folder: no path in its text, whatever the folder's name holds.
  WriteScript(dir_ / "bin" / "xdg-open", "printf '%s' \"$*\" > \"${0%/*}/../opened.txt\"");
  // The URL, with its '&' and its blank, arrives in the opener's arguments as written.
  EXPECT_EQ(utils::ShellExecuteAndWait(url, L"", true, L""), 0u);
  EXPECT_EQ(Read(dir_ / "opened.txt"), platform::WideToUtf8(url));
}

// The lookup over every process of the machine, by a name of this test's own: the stores of
// other tests and installations that come and go cannot answer in its place.
TEST_F(SystemUtils, FindProcessByName_MatchesStoreIgnoringCase) {
  fs::create_directories(dir_ / "store");
  const std::string name = "MirolanStore" + std::to_string(::getpid()) + ".exe";
  const fs::path store = dir_ / "store" / name;
  fs::copy_file("/bin/sleep", store);
  platform::LaunchOptions o;
  o.program = store;
  o.arguments = {"60"};
  platform::Process child;
  ASSERT_EQ(child.Start(o), 0u);
  const uint32_t pid = static_cast<uint32_t>(child.pid());
  std::wstring lower = platform::Utf8ToWide(name);
  for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
  uint32_t found = 0;
  // The started process may not be listed the moment Start returns, so the lookup is retried every
  // 10 ms for up to 5 s.
  for (int i = 0; i < 500 && found == 0; ++i) {
    found = utils::FindProcessByName(lower);
    if (found == 0) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(found, pid);
  // The child is killed and reaped so the 60 s sleep does not outlive the test.
  child.Kill(SIGKILL);
  child.Wait();
  EXPECT_EQ(utils::FindProcessByName(L"no-such-process-name.exe"), 0u);
}

// Our store is one below this machine root, run by this user: another root's store of the same
// name is not ours, and the root is read at each call.
TEST_F(SystemUtils, FindOwnProcessByName_OnlyTheStoreOfThisMachineRoot) {
  const fs::path store_folder = fs::path("drive_c") / "Program Files" / "Zorvane" / "Mirolan";
  test_support::StoreLookalike theirs(dir_ / "other-root" / store_folder);
  ASSERT_TRUE(theirs.running());
  // Only the other root's store runs, so the lookup under this fixture's root finds nothing.
  EXPECT_EQ(utils::FindOwnProcessByName(L"MirolanStore.exe"), 0u);
  test_support::StoreLookalike ours(dir_ / "root" / store_folder);
  ASSERT_TRUE(ours.running());
  EXPECT_EQ(utils::FindOwnProcessByName(L"mirolanstore.EXE"), ours.pid());
  {
    ScopedEnv other("MIROLAN_ROOT", (dir_ / "other-root").c_str());
    // Pointing the root variable at the other root makes its store the one found, showing the root
    // is read on each call.
    EXPECT_EQ(utils::FindOwnProcessByName(L"MirolanStore.exe"), theirs.pid());
  }
  ours.End();
  EXPECT_EQ(utils::FindOwnProcessByName(L"MirolanStore.exe"), 0u);
}

// Only the test binary's own name is expected, with no folder.
TEST_F(SystemUtils, ModuleFileNameIsTheFileNameOnly) { EXPECT_EQ(utils::ModuleFileName(), L"utils_tests"); }

TEST_F(SystemUtils, GetFolderPathGivesKnownFolders) {
  // CSIDL_FLAG_CREATE makes the folder exist, which is_directory then checks.
  const auto appdata = utils::GetFolderPath(platform::CSIDL_APPDATA | platform::CSIDL_FLAG_CREATE);
  ASSERT_TRUE(appdata.has_value());
  const fs::path p = platform::PathFromWide(*appdata);
  EXPECT_TRUE(fs::is_directory(p));
  EXPECT_EQ(p.filename(), "Roaming");
  EXPECT_EQ(p.parent_path().filename(), "AppData");
  EXPECT_EQ(utils::GetFolderPath(platform::CSIDL_PROGRAM_FILES),
            platform::WideFromPath(dir_ / "root" / "drive_c" / "Program Files"));
  // The id 0x00fe gives no value.
  EXPECT_FALSE(utils::GetFolderPath(0x00fe).has_value());
}

// Elevated means only that the effective user id is 0.
TEST_F(SystemUtils, IsElevatedMeansEffectiveRoot) { EXPECT_EQ(utils::IsElevated(), ::geteuid() == 0); }

}  // namespace
