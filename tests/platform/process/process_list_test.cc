/*
 * Checks process listing and lookup by name against real children that Process starts. Most are
 * copies of the test child program under names that carry this test's pid. RunningChild kills and
 * reaps each child when its scope ends. Lookups first wait through WaitUntilListedAs, because
 * right after Start a child may still show the executable that forked it. Names are wide strings
 * compared with ASCII-only case folding. Pids are compared as uint32_t, and 0 means not found.
 */
#include "platform/process/process_list.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/process/process.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using platform::FindProcessIdByName;
using platform::LaunchOptions;
using platform::Process;
using proc_test::TempDir;
namespace fs = std::filesystem;

// A running child that is killed and reaped at the end of the scope.
struct RunningChild {
  Process process;
  // Start returns 0 on success.
  explicit RunningChild(const LaunchOptions& o) { EXPECT_EQ(process.Start(o), 0u); }
  ~RunningChild() {
    // SIGKILL and then Wait, so the child is neither left running nor left as a zombie.
    process.Kill(SIGKILL);
    process.Wait();
  }
};

LaunchOptions Sleeper(const fs::path& program) {
  LaunchOptions o;
  o.program = program;
  // The sleep arguments keep the child alive for the lookups; RunningChild ends it.
  o.arguments = {"sleep", "60000"};
  return o;
}

// The pid keeps names apart between test processes run side by side: with stem MirolanStore and
// pid 1234 the name is MirolanStore1234.exe.
std::string UniqueName(const char* stem) { return stem + std::to_string(::getpid()) + ".exe"; }

// Whether the listed process `pid` answers to `name`.
bool Answers(uint32_t pid, std::wstring_view name) {
  // The whole list is read on each call, and the first entry with the pid decides.
  for (const auto& p : platform::ListProcesses()) {
    if (p.pid != pid) continue;
    const auto names = platform::ProcessNames(p);
    return std::any_of(names.begin(), names.end(), [&](const auto& n) { return platform::EqualsNoCase(n, name); });
  }
  return false;
}

// Waits until the child has reached exec (its executable is no longer the one that forked).
void WaitUntilListedAs(uint32_t pid, std::wstring_view name) {
  // Up to 500 tries 10 ms apart, about five seconds. A timeout returns silently and leaves the
  // following check to fail.
  for (int i = 0; i < 500 && !Answers(pid, name); ++i) std::this_thread::sleep_for(10ms);
}

TEST(EqualsNoCase, FoldsAsciiLettersOnly) {
  EXPECT_TRUE(platform::EqualsNoCase(L"MirolanStore.exe", L"mirolanstore.EXE"));
  EXPECT_TRUE(platform::EqualsNoCase(L"", L""));
  EXPECT_FALSE(platform::EqualsNoCase(L"MirolanStore.exe", L"MirolanStore.ex"));
  // Only ASCII letters fold, so these differ. The characters [ and { differ by the same bit as a
  // case pair but are not letters.
  EXPECT_FALSE(platform::EqualsNoCase(L"\u00C4.exe", L"\u00E4.exe"));
  EXPECT_FALSE(platform::EqualsNoCase(L"a[", L"A{"));
}

TEST(ListProcesses, IncludesThisProcessInPidOrder) {
  const auto list = platform::ListProcesses();
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; }));
  const auto self = std::find_if(list.begin(), list.end(), [](const auto& p) { return p.pid == static_cast<uint32_t>(::getpid()); });
  ASSERT_NE(self, list.end());
  // This process's own entry must name the running test executable.
  EXPECT_EQ(self->executable, platform::SelfExePath());
  EXPECT_FALSE(self->argv.empty());
}

// A name of this test's own, so that store processes of tests running beside it (which come
// and go) cannot answer in its place.
TEST(FindProcessIdByName, MatchesStoreNameIgnoringCase) {
  TempDir dir;
  const std::string name = UniqueName("MirolanStore");
  fs::copy_file(proc_test::StoreChildProgram(), dir.path() / name);
  RunningChild child(Sleeper(dir.path() / name));
  const uint32_t pid = static_cast<uint32_t>(child.process.pid());
  const std::wstring wide(name.begin(), name.end());
  WaitUntilListedAs(pid, wide);
  std::wstring lower = wide, upper = wide;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](wchar_t c) { return std::towlower(c); });
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](wchar_t c) { return std::towupper(c); });
  EXPECT_EQ(FindProcessIdByName(lower), pid);
  EXPECT_EQ(FindProcessIdByName(upper), pid);
}

TEST(FindProcessIdByName, LongNamesAreNotCut) {
  TempDir dir;
  const std::string name = UniqueName("AVeryLongProcessNameForLookup");
  fs::copy_file(proc_test::ChildProgram(), dir.path() / name);
  RunningChild child(Sleeper(dir.path() / name));
  const uint32_t pid = static_cast<uint32_t>(child.process.pid());
  std::wstring lower(name.begin(), name.end());
  std::transform(lower.begin(), lower.end(), lower.begin(), [](wchar_t c) { return std::towlower(c); });
  WaitUntilListedAs(pid, lower);
  EXPECT_EQ(FindProcessIdByName(lower), pid);
  // A 15-character prefix, as short as the kernel's comm field, must find nothing, so the lookup
  // uses the full name.
  EXPECT_EQ(FindProcessIdByName(lower.substr(0, 15)), 0u);
}

TEST(FindProcessIdByName, ScriptAnswersToItsFileName) {
  TempDir dir;
  const std::string name = UniqueName("StoreScript");
  // The script runs through its #! line, so its process runs /bin/sh, yet the lookup still finds
  // it by the script's file name.
  proc_test::WriteFile(dir.path() / name, "#!/bin/sh\nwhile :; do sleep 0.05; done\n", fs::perms::owner_all);
  LaunchOptions o;
  o.program = dir.path() / name;
  RunningChild child(o);
  const uint32_t pid = static_cast<uint32_t>(child.process.pid());
  std::wstring wide(name.begin(), name.end());
  WaitUntilListedAs(pid, wide);
  // substr(11) drops the 11 characters of StoreScript, so the lookup is for a lower-case stem plus
  // pid and .exe, such as storescript1234.exe.
  EXPECT_EQ(FindProcessIdByName(L"storescript" + wide.substr(11)), pid);
}

TEST(FindProcessIdByName, AnswersToTheNameItWasStartedUnder) {
  TempDir dir;
  const std::string name = UniqueName("StartedAs");
  LaunchOptions o = Sleeper(proc_test::ChildProgram());
  // The program run is ChildProgram, but argv[0] ends in the name, and that alone is expected to
  // be enough for an unscoped lookup.
  o.argv0 = "/some/folder/" + name;
  RunningChild child(o);
  const uint32_t pid = static_cast<uint32_t>(child.process.pid());
  std::wstring wide(name.begin(), name.end());
  WaitUntilListedAs(pid, wide);
  EXPECT_EQ(FindProcessIdByName(wide), pid);
}

TEST(ListProcesses, ReadsTheEffectiveUser) {
  const auto list = platform::ListProcesses();
  const auto self = std::find_if(list.begin(), list.end(), [](const auto& p) {
    return p.pid == static_cast<uint32_t>(::getpid());
  });
  ASSERT_NE(self, list.end());
  // The user recorded for a process is its effective uid.
  EXPECT_EQ(self->user, ::geteuid());
}

// A scoped lookup counts a program only in its folder and run as one of its users: the same
// program elsewhere, run as another user, or only started under a name in the folder, does not.
TEST(FindProcessIdByName, ScopeNeedsTheProgramInTheFolderAndOneOfTheUsers) {
  TempDir ours, theirs;
  const std::string name = UniqueName("ScopedStore");
  const std::wstring wide(name.begin(), name.end());
  fs::create_directories(ours.path() / "Program Files" / "App");
  const fs::path program = ours.path() / "Program Files" / "App" / name;
  fs::copy_file(proc_test::ChildProgram(), program);
  fs::copy_file(proc_test::ChildProgram(), theirs.path() / name);
  // The folder through a link and with a trailing separator is the same folder.
  fs::create_directory_symlink(ours.path(), theirs.path() / "link-to-ours");
  const fs::path script = ours.path() / ("Script" + name);
  proc_test::WriteFile(script, "#!/bin/sh\nwhile :; do sleep 0.05; done\n", fs::perms::owner_all);
  const std::wstring script_name = L"script" + wide;

  // Neither child may count for a scoped lookup: one runs a copy in the other folder, and the
  // other only carries our program's path in argv[0].
  RunningChild elsewhere(Sleeper(theirs.path() / name));
  LaunchOptions named_only = Sleeper(proc_test::ChildProgram());
  named_only.argv0 = program.string();
  RunningChild started_as(named_only);
  WaitUntilListedAs(static_cast<uint32_t>(elsewhere.process.pid()), wide);
  WaitUntilListedAs(static_cast<uint32_t>(started_as.process.pid()), wide);
  const platform::ProcessScope mine{ours.path(), {::geteuid()}};
  EXPECT_EQ(FindProcessIdByName(wide, mine), 0u) << "only elsewhere, or only by its argv[0]";

  RunningChild here(Sleeper(program));
  LaunchOptions script_options;
  script_options.program = script;
  RunningChild script_child(script_options);
  const uint32_t pid = static_cast<uint32_t>(here.process.pid());
  const uint32_t script_pid = static_cast<uint32_t>(script_child.process.pid());
  WaitUntilListedAs(pid, wide);
  WaitUntilListedAs(script_pid, script_name);

  // Any uid other than ours will do.
  const uid_t other_user = ::geteuid() + 1;
  struct Case {
    const char* what;
    platform::ProcessScope scope;
    uint32_t program_pid;
    uint32_t script_found;
  };
  // The program sits two levels down, in Program Files/App, and is still found from ours or from
  // Program Files. The script sits directly in ours, so it is found only from ours. An empty user
  // list, an empty folder or the program's own path as the folder finds nothing.
  const Case cases[] = {
      {"our folder, our user", mine, pid, script_pid},
      {"our folder through a link, with a trailing separator",
       {theirs.path() / "link-to-ours" / "", {other_user, ::geteuid()}},
       pid,
       script_pid},
      {"a folder below ours", {ours.path() / "Program Files", {::geteuid()}}, pid, 0},
      {"another folder", {theirs.path() / "none", {::geteuid()}}, 0, 0},
      {"another user", {ours.path(), {other_user}}, 0, 0},
      {"no users", {ours.path(), {}}, 0, 0},
      {"no folder", {fs::path(), {::geteuid()}}, 0, 0},
      {"the program itself as the folder", {program, {::geteuid()}}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FindProcessIdByName(wide, c.scope), c.program_pid);
    EXPECT_EQ(FindProcessIdByName(script_name, c.scope), c.script_found);
  }
}

// Not reaped yet: waits until the kernel shows the process (its main thread) as a zombie.
bool WaitUntilZombie(long pid) {
  // Up to 3000 tries 10 ms apart, about 30 seconds.
  const fs::path stat = "/proc/" + std::to_string(pid) + "/stat";
  for (int i = 0; i < 3000; ++i) {
    const std::string s = proc_test::ReadFile(stat);
    // The state letter comes two characters after the last ')', which closes the command name even
    // if the name itself holds ')'. For 1234 (x) Z the ')' is at index 7 and s[9] is Z.
    const size_t paren = s.rfind(')');
    if (paren != std::string::npos && paren + 2 < s.size() && s[paren + 2] == 'Z') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(FindProcessIdByName, EndedAndZombieProcessesAreNotFound) {
  TempDir dir;
  const std::string name = UniqueName("ShortLived");
  fs::copy_file(proc_test::ChildProgram(), dir.path() / name);
  const std::wstring wide(name.begin(), name.end());
  Process p;
  LaunchOptions o;
  o.program = dir.path() / name;
  o.arguments = {"exit", "0"};
  ASSERT_EQ(p.Start(o), 0u);
  // Not yet reaped, but already unlisted for lookups; after Wait it stays unfound, and an empty
  // name never matches.
  ASSERT_TRUE(WaitUntilZombie(p.pid()));
  EXPECT_EQ(FindProcessIdByName(wide), 0u);
  ASSERT_TRUE(p.Wait());
  EXPECT_EQ(FindProcessIdByName(wide), 0u);
  EXPECT_EQ(FindProcessIdByName(L""), 0u);
}

// A process that ended and waits to be reaped holds nothing and never acts again: a slot or lock
// it left marked must be taken over at once, not when its parent gets round to reaping it.
TEST(ProcessRuns, AZombieDoesNotRunAProcessWhoseMainThreadEndedDoes) {
  EXPECT_TRUE(platform::ProcessRuns(static_cast<uint32_t>(::getpid())));
  // Pid 0 and a pid with the top bit set are expected to report not running.
  EXPECT_FALSE(platform::ProcessRuns(0));
  EXPECT_FALSE(platform::ProcessRuns(0x80000000u));

  Process ended;
  LaunchOptions o;
  o.program = proc_test::ChildProgram();
  o.arguments = {"exit", "0"};
  ASSERT_EQ(ended.Start(o), 0u);
  ASSERT_TRUE(WaitUntilZombie(ended.pid()));
  EXPECT_FALSE(platform::ProcessRuns(static_cast<uint32_t>(ended.pid())));

  // Its main thread shows as a zombie while another thread runs on.
  Process leader_gone;
  o.arguments = {"leaderexits", "30000"};
  ASSERT_EQ(leader_gone.Start(o), 0u);
  // The destructor kills and reaps the child even when an ASSERT below returns early.
  struct Ender {
    Process& p;
    ~Ender() {
      ::kill(p.pid(), SIGKILL);
      p.Wait();
    }
  } ender{leader_gone};
  ASSERT_TRUE(WaitUntilZombie(leader_gone.pid()));
  // The main thread is a zombie, but the process still counts as running.
  EXPECT_TRUE(platform::ProcessRuns(static_cast<uint32_t>(leader_gone.pid())));
}

}  // namespace
