#include "platform/process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "platform/base/wide.h"
#include "platform/base/win32_error.h"
#include "platform/process/command_line.h"
#include "platform/process/stop_groups.h"
#include "test_support.h"
#include "tests/support/test_util/other_user.h"
#include "tests/support/test_util/read_to_end.h"
#include "tests/support/test_util/wait_until.h"
#include "tests/support/test_util/watched_process.h"

namespace {

using namespace std::chrono_literals;
using platform::LaunchOptions;
using platform::Process;
using proc_test::ChildProgram;
using proc_test::ReadFile;
using proc_test::TempDir;
namespace fs = std::filesystem;

// `end_with_parent` takes the other start path (fork and exec); it must behave the same.
LaunchOptions Child(std::vector<std::string> args, bool end_with_parent = false) {
  LaunchOptions o;
  o.program = ChildProgram();
  o.arguments = std::move(args);
  o.end_with_parent = end_with_parent;
  return o;
}

bool Running(pid_t pid) { return ::kill(pid, 0) == 0; }

uint32_t RunToEnd(const LaunchOptions& o) {
  Process p;
  const uint32_t err = p.Start(o);
  EXPECT_EQ(err, 0u);
  if (err) return 0xFFFFFFFF;
  EXPECT_TRUE(p.Wait());
  return p.ExitCode().value_or(0xFFFFFFFF);
}

bool ProcessGone(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    if (!fs::exists("/proc/" + std::to_string(pid))) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(Process, ExitCodesComeBack) {
  for (bool ending : {false, true}) {
    for (int code : {0, 1, 3, 42, 255}) {
      EXPECT_EQ(RunToEnd(Child({"exit", std::to_string(code)}, ending)), static_cast<uint32_t>(code))
          << code << " ending " << ending;
    }
  }
}

TEST(Process, SignalDeathMapsToBasePlusSignal) {
  // A signal this process ignores starts at its default in the child, on both start paths.
  struct sigaction ignore {};
  struct sigaction old {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGTERM, &ignore, &old), 0);
  for (bool ending : {false, true}) {
    for (int sig : {SIGKILL, SIGTERM}) {
      Process p;
      ASSERT_EQ(p.Start(Child({"signal", std::to_string(sig)}, ending)), 0u);
      ASSERT_TRUE(p.Wait());
      EXPECT_EQ(p.ExitCode(), platform::kSignalExitCodeBase + sig) << sig << " ending " << ending;
      EXPECT_EQ(p.TermSignal(), sig);
    }
  }
  ::sigaction(SIGTERM, &old, nullptr);
}

TEST(Process, WaitWithTimeoutThenKill) {
  Process p;
  ASSERT_EQ(p.Start(Child({"sleep", "60000"})), 0u);
  EXPECT_FALSE(p.Wait(20ms));
  EXPECT_FALSE(p.ExitCode().has_value());
  EXPECT_TRUE(p.Kill(SIGKILL));
  EXPECT_TRUE(p.Wait(30s));
  EXPECT_EQ(p.ExitCode(), 137u);
  EXPECT_FALSE(p.Kill(SIGKILL));  // reaped: nothing to signal any more
  EXPECT_TRUE(p.Wait(0ms));       // stays ended
}

TEST(Process, ShortChildEndsWithinTimedWait) {
  Process p;
  ASSERT_EQ(p.Start(Child({"exit", "9"})), 0u);
  EXPECT_TRUE(p.Wait(60s));
  EXPECT_EQ(p.ExitCode(), 9u);
}

TEST(Process, WorkingFolderIsUsed) {
  for (bool ending : {false, true}) {
    TempDir dir;
    auto o = Child({"cwd", (dir.path() / "cwd.txt").string()}, ending);
    o.working_folder = dir.path();
    EXPECT_EQ(RunToEnd(o), 0u);
    EXPECT_EQ(ReadFile(dir.path() / "cwd.txt"), fs::canonical(dir.path()).string()) << ending;
  }
}

TEST(Process, RelativeProgramIsRelativeToOwnFolderNotTheChilds) {
  TempDir dir;
  const fs::path before = fs::current_path();
  fs::current_path(ChildProgram().parent_path());
  LaunchOptions o;
  o.program = "./proc_test_child";
  o.arguments = {"exit", "4"};
  o.working_folder = dir.path();
  Process p;
  const uint32_t err = p.Start(o);
  fs::current_path(before);
  ASSERT_EQ(err, 0u);
  ASSERT_TRUE(p.Wait());
  EXPECT_EQ(p.ExitCode(), 4u);
}

TEST(Process, OnlyStandardDescriptorsReachTheChild) {
  TempDir dir;
  // A descriptor opened without close-on-exec, as a careless library would.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  EXPECT_EQ(RunToEnd(Child({"fds", (dir.path() / "fds.txt").string()})), 0u);
  EXPECT_EQ(RunToEnd(Child({"fds", (dir.path() / "ending.txt").string()}, true)), 0u);
  ::close(leaky);
  EXPECT_EQ(ReadFile(dir.path() / "fds.txt"), "0\n1\n2\n");
  EXPECT_EQ(ReadFile(dir.path() / "ending.txt"), "0\n1\n2\n");
}

TEST(Process, EnvironmentGivenOrInherited) {
  TempDir dir;
  auto given = Child({"env", (dir.path() / "given.txt").string(), "MIROLAN_PROC_TEST"});
  given.environment = std::vector<std::string>{"MIROLAN_PROC_TEST=given value"};
  EXPECT_EQ(RunToEnd(given), 0u);
  EXPECT_EQ(ReadFile(dir.path() / "given.txt"), "given value");
  given.arguments[1] = (dir.path() / "given-ending.txt").string();
  given.end_with_parent = true;
  EXPECT_EQ(RunToEnd(given), 0u);
  EXPECT_EQ(ReadFile(dir.path() / "given-ending.txt"), "given value");

  auto none = Child({"env", (dir.path() / "none.txt").string(), "PATH"});
  none.environment = std::vector<std::string>{};
  EXPECT_EQ(RunToEnd(none), 0u);
  EXPECT_EQ(ReadFile(dir.path() / "none.txt"), "<unset>");

  ::setenv("MIROLAN_PROC_TEST_INHERIT", "inherited", 1);
  EXPECT_EQ(RunToEnd(Child({"env", (dir.path() / "inh.txt").string(), "MIROLAN_PROC_TEST_INHERIT"})), 0u);
  ::unsetenv("MIROLAN_PROC_TEST_INHERIT");
  EXPECT_EQ(ReadFile(dir.path() / "inh.txt"), "inherited");
}

TEST(Process, StandardOutputRedirected) {
  for (bool ending : {false, true}) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    auto o = Child({"echo", "hello child"}, ending);
    o.stdout_fd = fds[1];
    Process p;
    ASSERT_EQ(p.Start(o), 0u);
    ::close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    ASSERT_TRUE(p.Wait());
    EXPECT_EQ(out, "hello child\n") << ending;
  }
}

TEST(Process, ArgumentsSplitFromAWindowsLineArriveIntact) {
  TempDir dir;
  const std::vector<std::wstring> wide = {L"",           L" ",          L"a b",   L"\"",      L"\\",
                                          L"ends\\",     L"tab\there",  L"\\\"", L"--x=\"y z\"",
                                          L"\u4E2D\u6587 \u8DEF\u5F84", L"\"\"\""};
  const std::wstring line = platform::JoinArguments(wide);
  std::vector<std::string> args = {"argv", (dir.path() / "argv.txt").string()};
  for (const auto& a : platform::SplitArguments(line)) args.push_back(platform::WideToUtf8(a));
  EXPECT_EQ(RunToEnd(Child(args)), 0u);
  std::string expected;
  for (const auto& a : wide) expected += platform::WideToUtf8(a) + '\0';
  EXPECT_EQ(ReadFile(dir.path() / "argv.txt"), expected);
}

TEST(Process, StartFailuresMapToWin32Errors) {
  TempDir dir;
  proc_test::WriteFile(dir.path() / "notes.txt", "just text\n", fs::perms::owner_read | fs::perms::owner_write);
  proc_test::WriteFile(dir.path() / "garbage.exe", std::string("\x01\x02\x03junk", 7),
                       fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  proc_test::WriteFile(dir.path() / "orphan.sh", "#!/nonexistent/interpreter\n", fs::perms::owner_all);
  struct Case {
    fs::path program;
    fs::path working_folder;
    uint32_t error;
  };
  const Case cases[] = {
      {dir.path() / "missing.exe", {}, platform::ERROR_FILE_NOT_FOUND},
      {dir.path() / "no" / "such" / "folder.exe", {}, platform::ERROR_FILE_NOT_FOUND},
      {"no-such-program-anywhere", {}, platform::ERROR_FILE_NOT_FOUND},
      {dir.path() / "notes.txt", {}, platform::ERROR_BAD_EXE_FORMAT},
      {dir.path() / "garbage.exe", {}, platform::ERROR_BAD_EXE_FORMAT},
      {dir.path() / "orphan.sh", {}, platform::ERROR_FILE_NOT_FOUND},
      {dir.path(), {}, platform::ERROR_ACCESS_DENIED},
      {ChildProgram(), dir.path() / "missing-folder", platform::ERROR_DIRECTORY},
      {ChildProgram(), dir.path() / "notes.txt", platform::ERROR_DIRECTORY},
      {"", {}, platform::ERROR_FILE_NOT_FOUND},
  };
  // Plain, ending with the parent, and as a job whose group is listed before it may exec.
  for (int kind : {0, 1, 2}) {
    for (const auto& c : cases) {
      LaunchOptions o;
      o.program = c.program;
      o.arguments = {"exit", "0"};
      o.working_folder = c.working_folder;
      o.end_with_parent = kind == 1;
      o.group_ends_on_stop = kind == 2;
      Process p;
      EXPECT_EQ(p.Start(o), c.error) << c.program << " in " << c.working_folder << " kind " << kind;
      EXPECT_FALSE(p.valid());
    }
  }
}

TEST(Process, PermissionDeniedForAnUnprivilegedUser) {
  if (const auto why = test_support::CannotRunAsAnotherUser()) GTEST_SKIP() << *why;
  // The starter runs as that user: its folder is one that user may enter.
  TempDir dir("mirolan-process", test_support::Reach::kEveryone);
  if (dir.path().empty()) GTEST_SKIP() << test_support::kNoFolderForEveryone;
  // Executable for its owner (root) only: another user may not run it.
  const fs::path child = dir.path() / "private_child";
  fs::copy_file(ChildProgram(), child);
  fs::permissions(child, fs::perms::owner_all);
  const fs::path starter = dir.path() / "starter";
  fs::copy_file(ChildProgram(), starter);
  fs::permissions(starter, fs::perms::all);

  LaunchOptions o;
  std::vector<std::string> as_other = test_support::AsAnotherUser();
  o.program = as_other.front();
  o.arguments.assign(as_other.begin() + 1, as_other.end());
  o.arguments.insert(o.arguments.end(), {starter.string(), "start", child.string()});
  EXPECT_EQ(RunToEnd(o), platform::ERROR_ACCESS_DENIED);
}

TEST(Process, BareNamesAreFoundOnThePathAndBesideTheProgram) {
  const auto sh = platform::FindProgram("sh");
  ASSERT_TRUE(sh.has_value());
  EXPECT_TRUE(sh->is_absolute());
  // Beside this executable; the ".exe" form is tried for a name without extension.
  EXPECT_EQ(platform::FindProgram("proc_test_child"), ChildProgram());
  EXPECT_FALSE(platform::FindProgram("no-such-program-anywhere").has_value());
  EXPECT_EQ(platform::FindProgram("./relative/x"), fs::path("./relative/x"));

  TempDir dir;
  proc_test::WriteFile(dir.path() / "tool.exe", "#!/bin/sh\nexit 6\n", fs::perms::owner_all);
  proc_test::WriteFile(dir.path() / "data", "x", fs::perms::owner_read);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir.path().string() + ":" + old_path).c_str(), 1);
  EXPECT_EQ(platform::FindProgram("tool"), dir.path() / "tool.exe");
  EXPECT_FALSE(platform::FindProgram("data").has_value());  // not executable
  LaunchOptions o;
  o.program = "tool";
  EXPECT_EQ(RunToEnd(o), 6u);
  ::setenv("PATH", old_path.c_str(), 1);
}

TEST(Process, DroppedHandleLeavesNoZombie) {
  pid_t pid = -1;
  {
    Process p;
    ASSERT_EQ(p.Start(Child({"exit", "0"})), 0u);
    pid = p.pid();
  }
  EXPECT_TRUE(ProcessGone(pid));
}

TEST(Process, DroppedHandleDoesNotKillTheChild) {
  TempDir dir;
  const fs::path marker = dir.path() / "cwd.txt";
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  pid_t pid = -1;
  {
    // The child blocks reading its input until we write; it outlives its handle.
    LaunchOptions o;
    o.program = "/bin/sh";
    o.arguments = {"-c", "read line; pwd > \"$0\"", marker.string()};
    o.stdin_fd = fds[0];
    Process p;
    ASSERT_EQ(p.Start(o), 0u);
    pid = p.pid();
  }
  ::close(fds[0]);
  ASSERT_EQ(::write(fds[1], "go\n", 3), 3);
  ::close(fds[1]);
  EXPECT_TRUE(ProcessGone(pid));
  EXPECT_FALSE(ReadFile(marker).empty());
}

// The starting thread ends (as the whole installer does when it is killed): only the child
// started to end with it is gone; the other keeps running.
TEST(Process, ChildEndingWithParentDiesWithTheStartingThread) {
  pid_t ending_pid = -1;
  pid_t free_pid = -1;
  std::thread starter([&] {
    Process ending;
    Process free;
    if (ending.Start(Child({"sleep", "60000"}, true)) == 0) ending_pid = ending.pid();
    if (free.Start(Child({"sleep", "60000"})) == 0) free_pid = free.pid();
  });
  starter.join();
  ASSERT_GT(ending_pid, 0);
  ASSERT_GT(free_pid, 0);
  EXPECT_TRUE(ProcessGone(ending_pid));
  EXPECT_TRUE(Running(free_pid));
  ::kill(free_pid, SIGKILL);
  EXPECT_TRUE(ProcessGone(free_pid));
}

TEST(Process, MovedHandleKeepsTheChild) {
  Process a;
  ASSERT_EQ(a.Start(Child({"exit", "12"})), 0u);
  Process b = std::move(a);
  EXPECT_FALSE(a.valid());
  EXPECT_FALSE(a.Wait());
  ASSERT_TRUE(b.Wait());
  EXPECT_EQ(b.ExitCode(), 12u);
  Process c;
  EXPECT_EQ(c.Start(Child({"exit", "1"})), 0u);
  EXPECT_EQ(c.Start(Child({"exit", "1"})), platform::ERROR_INVALID_PARAMETER);
  c = std::move(b);
  EXPECT_EQ(c.ExitCode(), 12u);
}

// A job: what it writes goes nowhere (whatever descriptors the caller names), and it leads a
// group of its own as soon as the start returns.
TEST(Process, JobHasNullStreamsAndLeadsAGroupOfItsOwn) {
  TempDir dir;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  LaunchOptions o = Child({"stdpaths", (dir.path() / "std.txt").string()});
  o.stdout_fd = fds[1];
  o.null_std_streams = true;
  o.group_ends_on_stop = true;
  Process p;
  ASSERT_EQ(p.Start(o), 0u);
  EXPECT_EQ(::getpgid(p.pid()), p.pid());
  ASSERT_TRUE(p.Wait());
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_EQ(p.ExitCode(), 0u);
  EXPECT_EQ(ReadFile(dir.path() / "std.txt"), "/dev/null\n/dev/null\n/dev/null\n");
}

// The test child started with "job" (see test_child.cc) and pipes to its input and output.
class JobStarter {
 public:
  // Runs the child in `mode` ("job", or "stopping") with `job` as its arguments.
  explicit JobStarter(std::vector<std::string> job, const char* mode = "job") {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    job.insert(job.begin(), mode);
    LaunchOptions o = Child(std::move(job), true);
    o.stdin_fd = in[0];
    o.stdout_fd = out[1];
    started_ = process_.Start(o) == 0;
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~JobStarter() {
    process_.Kill(SIGKILL);
    process_.Wait();
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
  }
  JobStarter(const JobStarter&) = delete;
  JobStarter& operator=(const JobStarter&) = delete;

  bool started() const { return started_; }
  Process& process() { return process_; }
  int output() const { return output_; }
  void WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    EXPECT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // The first line the starter writes.
  std::string ReadLine() {
    std::string line;
    char c;
    while (::read(output_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

 private:
  Process process_;
  bool started_ = false;
  int input_ = -1;
  int output_ = -1;
};

// The shell line of a job that starts a long sleep, writes its pid into `kid` and its own into
// `job` (each whole, once ready), and then waits for the sleep or, with `leave`, ends at once.
std::vector<std::string> SleepLeavingJob(const fs::path& kid, const fs::path& job, bool leave) {
  return {"/bin/sh", "-c",
          "sleep 600 & echo $! > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"; "
          "echo $$ > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"; " +
              std::string(leave ? "exit 0" : "wait"),
          kid.string(), job.string()};
}

// Whether `pid` has a SIGKILL pending (sent but not yet acted on), from /proc.
bool KillPending(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigPnd:", 0) != 0 && line.rfind("ShdPnd:", 0) != 0) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    if ((mask & (1ULL << (SIGKILL - 1))) != 0) return true;
  }
  return false;
}

// Stopping the starter while its job runs ends the job and what the job started, whichever
// stop signal it was; the starter itself still ends by that signal.
TEST(Process, StoppedStarterEndsItsJobsWholeGroup) {
  for (const int stop : {SIGTERM, SIGINT, SIGHUP}) {
    TempDir dir;
    JobStarter starter(SleepLeavingJob(dir.path() / "kid", dir.path() / "job", false));
    ASSERT_TRUE(starter.started());
    ASSERT_TRUE(test_support::WaitUntil([&] { return fs::exists(dir.path() / "job"); }));
    test_support::WatchedProcess kid(test_support::ReadPidFile(dir.path() / "kid").value_or(0));
    test_support::WatchedProcess job(test_support::ReadPidFile(dir.path() / "job").value_or(0));
    ASSERT_TRUE(kid.valid());
    ASSERT_TRUE(job.valid());
    starter.process().Kill(stop);
    ASSERT_TRUE(starter.process().Wait());
    EXPECT_EQ(starter.process().TermSignal(), stop);
    EXPECT_TRUE(job.Ended(10s)) << "signal " << stop;
    EXPECT_TRUE(kid.Ended(10s)) << "signal " << stop;
  }
}

// Stop signals that come together are one stop, which the program ends in order and then by
// the signal taken (of signals pending together, the system hands over the lowest first); only a
// deliberate request (SIGQUIT, or SIGINT a second or more after the stop was taken) ends it at
// once. Once the stop is taken nothing starts.
TEST(Process, SignalsTogetherAreOneStopAndOnlyADeliberateRequestEndsAtOnce) {
  struct Sent {
    int signal;
    std::chrono::milliseconds after;  // since the one before
  };
  struct Case {
    const char* name;
    std::vector<Sent> sent;
    std::set<int> taken;  // the stop's signal, one of these
    int ends_by;          // 0: by the signal taken, in order
  };
  const std::vector<Case> cases = {
      {"SIGTERM and SIGHUP back to back", {{SIGTERM, 0ms}, {SIGHUP, 0ms}}, {SIGTERM, SIGHUP}, 0},
      {"a burst of SIGHUP", std::vector<Sent>(100, Sent{SIGHUP, 0ms}), {SIGHUP}, 0},
      {"SIGINT and SIGTERM back to back", {{SIGINT, 0ms}, {SIGTERM, 0ms}}, {SIGINT, SIGTERM}, 0},
      {"SIGINT twice in a row", {{SIGINT, 0ms}, {SIGINT, 50ms}}, {SIGINT}, 0},
      {"SIGINT well after SIGTERM", {{SIGTERM, 0ms}, {SIGINT, 1500ms}}, {SIGTERM}, SIGINT},
      {"SIGQUIT", {{SIGTERM, 0ms}, {SIGQUIT, 100ms}}, {SIGTERM}, SIGQUIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobStarter starter({"/bin/true"}, "stopping");
    ASSERT_TRUE(starter.started());
    ASSERT_EQ(starter.ReadLine(), "ready");
    for (const Sent& sent : c.sent) {
      std::this_thread::sleep_for(sent.after);
      starter.process().Kill(sent.signal);
    }
    ASSERT_TRUE(starter.process().Wait(30s));
    const std::string output = test_support::ReadToEnd(starter.output(), 10s).value_or("");
    int taken = 0;
    ASSERT_EQ(std::sscanf(output.c_str(), "stop %d", &taken), 1) << output;
    EXPECT_TRUE(c.taken.count(taken)) << output;
    if (c.ends_by == 0) {
      EXPECT_EQ(starter.process().TermSignal(), taken);
      // The orderly end ran to its end; the program it tried to start was refused.
      EXPECT_EQ(output, "stop " + std::to_string(taken) + "\nstart " +
                            std::to_string(platform::ERROR_CANCELLED) + "\n");
    } else {
      EXPECT_EQ(starter.process().TermSignal(), c.ends_by);
      EXPECT_EQ(output, "stop " + std::to_string(taken) + "\n") << "ended during its orderly end";
    }
  }
}

// A job that ended by itself may leave what it started running: a later stop of the starter
// does not end it, and it holds none of the starter's streams.
TEST(Process, WhatAnEndedJobLeftRunsOnAndHoldsNoStream) {
  TempDir dir;
  JobStarter starter(SleepLeavingJob(dir.path() / "kid", dir.path() / "job", true));
  ASSERT_TRUE(starter.started());
  EXPECT_EQ(starter.ReadLine(), "ended 0");
  test_support::WatchedProcess kid(test_support::ReadPidFile(dir.path() / "kid").value_or(0));
  ASSERT_TRUE(kid.valid());
  starter.process().Kill(SIGTERM);
  ASSERT_TRUE(starter.process().Wait());
  EXPECT_EQ(starter.process().TermSignal(), SIGTERM);
  // Its output closed with it, though the sleep it left still runs.
  EXPECT_EQ(test_support::ReadToEnd(starter.output(), 10s), "");
  EXPECT_FALSE(kid.Ended(0ms));
  EXPECT_FALSE(KillPending(test_support::ReadPidFile(dir.path() / "kid").value_or(0)));
}

// A job's group is listed only while its `Process` owns it: reaped, dropped and failed starts
// give their place back, so jobs started one after another never fill the list.
TEST(Process, JobGroupsAreUnlistedWhenReapedDroppedOrFailed) {
  TempDir dir;
  proc_test::WriteFile(dir.path() / "garbage.exe", std::string("\x01\x02\x03junk", 7),
                       fs::perms::owner_all);
  for (int round = 0; round <= platform::kMaxStopGroups; ++round) {
    LaunchOptions o = Child({"exit", "0"});
    o.group_ends_on_stop = true;
    Process waited;
    ASSERT_EQ(waited.Start(o), 0u) << round;
    ASSERT_TRUE(waited.Wait());
    {
      Process dropped;
      ASSERT_EQ(dropped.Start(o), 0u) << round;
    }
    LaunchOptions bad = o;
    bad.program = dir.path() / "garbage.exe";
    Process failed;
    ASSERT_EQ(failed.Start(bad), platform::ERROR_BAD_EXE_FORMAT) << round;
  }
}

// A program gets of its starter's signal state what the starter itself was started with, as the
// system passes it on: a signal ignored then stays ignored, and the mask then is the mask; what
// the starter changed since (the stop signals it blocked for their watcher, SIGPIPE and SIGTERM
// it ignores, handlers, a signal it blocked) does not reach it. On both start paths, and also
// where posix_spawn cannot ignore a signal (one ignored at start that the starter now catches).
TEST(Process, ChildrenGetTheSignalStateTheStarterWasStartedWith) {
  const auto bit = [](int signal) { return 1ULL << (signal - 1); };
  struct Case {
    const char* name;
    std::vector<std::string> prefix;  // sets the starter's state at its start
    unsigned long long ignored;
    unsigned long long blocked;
  };
  const std::vector<Case> cases = {
      {"nothing ignored or blocked at start", {}, 0, 0},
      {"ignored and blocked at start",
       {"/usr/bin/env", "--ignore-signal=HUP", "--ignore-signal=PIPE", "--block-signal=USR1"},
       bit(SIGHUP) | bit(SIGPIPE), bit(SIGUSR1)},
  };
  for (const Case& c : cases) {
    for (const char* how : {"spawn", "ending", "caught"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + how);
      TempDir dir;
      const fs::path state = dir.path() / "state.txt";
      std::vector<std::string> args = c.prefix;
      args.insert(args.end(), {ChildProgram().string(), "passes", state.string(), how});
      LaunchOptions o;
      o.program = args.front();
      o.arguments.assign(args.begin() + 1, args.end());
      EXPECT_EQ(RunToEnd(o), 0u);
      unsigned long long ignored = ~0ULL;
      unsigned long long blocked = ~0ULL;
      const std::string text = ReadFile(state);
      ASSERT_EQ(std::sscanf(text.c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored), 2)
          << text;
      // The C library's own real-time signals (32 up to SIGRTMIN) are its business.
      unsigned long long library = 0;
      for (int signal = 32; signal < SIGRTMIN; ++signal) library |= bit(signal);
      EXPECT_EQ(ignored & ~library, c.ignored) << text;
      EXPECT_EQ(blocked & ~library, c.blocked) << text;
    }
  }
}

// A stop and the start of a program that is passed the stops never pass each other: a stop
// taken before the start refuses it; a stop that comes while the start holds the gate is taken
// once the program started, and reaches it (here it ends by that signal). Either way the starter
// ends by the stop.
TEST(Process, AStopMeetingTheStartOfAnHeirEitherRefusesItOrReachesIt) {
  for (const char* point : {"before", "holding"}) {
    SCOPED_TRACE(point);
    JobStarter starter({point, ChildProgram().string(), "sleep", "60000"}, "race");
    ASSERT_TRUE(starter.started());
    ASSERT_EQ(starter.ReadLine(), "paused");
    starter.process().Kill(SIGTERM);
    const bool before = std::string(point) == "before";
    // Before the gate the stop is taken while the start waits; holding the gate, the stop waits.
    if (before) {
      EXPECT_EQ(starter.ReadLine(), "stop " + std::to_string(SIGTERM));
    }
    starter.WriteLine("go");
    ASSERT_TRUE(starter.process().Wait(30s));
    EXPECT_EQ(starter.process().TermSignal(), SIGTERM);
    const std::string rest = test_support::ReadToEnd(starter.output(), 10s).value_or("");
    if (before) {
      EXPECT_EQ(rest, "start " + std::to_string(platform::ERROR_CANCELLED) + "\n");
    } else {
      // The handler's line and the start's come from two threads, in either order.
      std::vector<std::string> lines;
      std::istringstream in(rest);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      std::sort(lines.begin(), lines.end());
      EXPECT_EQ(lines, (std::vector<std::string>{
                           "heir ended " + std::to_string(platform::kSignalExitCodeBase + SIGTERM),
                           "start 0", "stop " + std::to_string(SIGTERM)}))
          << rest;
    }
  }
}

}  // namespace
