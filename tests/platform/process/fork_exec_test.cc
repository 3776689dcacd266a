// The hand-made start that ties a child to its starter: the descriptors it keeps open and the
// process group it may lead, and the call that runs before the child may exec. Its other behaviour
// is checked through Process (end_with_parent).
#include "platform/process/fork_exec.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/self_process.h"
#include "test_support.h"

extern char** environ;

namespace {

using platform::ForkExec;
using platform::ForkExecOptions;
using proc_test::ChildProgram;
using proc_test::ReadFile;
using proc_test::TempDir;

// Starts the test child with `args`, tied to this test; its pid, or -1 when the start failed
// (its errno in *err).
pid_t Start(std::vector<std::string> args, ForkExecOptions options, int* err = nullptr) {
  options.end_with_parent = true;
  const std::string program = ChildProgram().string();
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ForkExec(&pid, program.c_str(), argv.data(), environ, options);
  if (err != nullptr) *err = rc;
  return pid;
}

int ExitStatus(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(ForkExec, OnlyStandardAndKeptDescriptorsReachTheChild) {
  TempDir dir;
  // One marked close-on-exec and one not: naming decides, not the flag.
  const int kept = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(kept, 3);
  ASSERT_GE(leaky, 3);
  const std::vector<int> keep = {kept};
  ForkExecOptions options;
  options.keep_fds = keep;
  const pid_t pid = Start({"fds", (dir.path() / "fds.txt").string()}, options);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(ExitStatus(pid), 0);
  EXPECT_EQ(ReadFile(dir.path() / "fds.txt"), "0\n1\n2\n" + std::to_string(kept) + "\n");
  // The flag is cleared in the child only.
  EXPECT_EQ(::fcntl(kept, F_GETFD), FD_CLOEXEC);
  ::close(kept);
  ::close(leaky);
}

TEST(ForkExec, ChildLeadsAGroupOfItsOwnOnlyWhenAsked) {
  for (const bool own_group : {false, true}) {
    ForkExecOptions options;
    options.new_process_group = own_group;
    const pid_t pid = Start({"sleep", "60000"}, options);
    ASSERT_GT(pid, 0);
    // Set by the starter too, so it holds as soon as the start returns.
    EXPECT_EQ(::getpgid(pid), own_group ? pid : ::getpgrp()) << own_group;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

// When the thread that started it ends, the child gets SIGKILL, or the death signal asked for
// (a server that tidies on SIGTERM).
TEST(ForkExec, ChildGetsItsDeathSignalWhenItsStarterThreadEnds) {
  for (const int signal : {0, SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal);
    ForkExecOptions options;
    if (signal != 0) options.death_signal = signal;
    pid_t pid = -1;
    std::thread starter([&] { pid = Start({"sleep", "60000"}, options); });
    starter.join();
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal != 0 ? signal : SIGKILL);
  }
}

TEST(ForkExec, AFailedStepComesBackAsItsErrno) {
  TempDir dir;
  ForkExecOptions options;
  const std::string missing = (dir.path() / "missing").string();
  options.folder = missing.c_str();
  int err = 0;
  // The pid stays untouched: the failed child was reaped already.
  EXPECT_EQ(Start({"exit", "0"}, options, &err), -1);
  EXPECT_EQ(err, ENOENT);
}

// What `on_forked` saw of the child, and what it answers.
struct ForkedSeen {
  int answer = 0;
  pid_t pid = -1;
  pid_t group = -1;
  std::filesystem::path program;
};

int RecordForked(pid_t pid, void* context) {
  auto* seen = static_cast<ForkedSeen*>(context);
  seen->pid = pid;
  seen->group = ::getpgid(pid);
  std::error_code ec;
  seen->program = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return seen->answer;
}

// The call sees the child leading its group and still this program (not yet exec'd); an error
// it answers fails the start, and that child is gone (reaped) when the start returns.
TEST(ForkExec, OnForkedRunsBeforeExecAndItsErrorFailsTheStart) {
  for (const int answer : {0, EPERM}) {
    ForkedSeen seen;
    seen.answer = answer;
    ForkExecOptions options;
    options.new_process_group = true;
    options.on_forked = RecordForked;
    options.on_forked_context = &seen;
    int err = -1;
    const pid_t pid = Start({"exit", "4"}, options, &err);
    EXPECT_EQ(err, answer);
    ASSERT_GT(seen.pid, 0);
    EXPECT_EQ(seen.group, seen.pid);
    EXPECT_EQ(seen.program, platform::SelfExePath());
    if (answer == 0) {
      EXPECT_EQ(pid, seen.pid);
      EXPECT_EQ(ExitStatus(pid), 4);
    } else {
      EXPECT_EQ(pid, -1);
      EXPECT_EQ(::waitpid(seen.pid, nullptr, WNOHANG), -1) << "reaped already";
    }
  }
}

}  // namespace
