// The children a test starts end with the test: a restart ends the first child, a stop ends what
// the child started, and a test that dies takes its child with it.
#include "tests/support/child_process/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/test_util/spawn.h"
#include "tests/support/test_util/wait_until.h"

namespace {

using test_support::ChildProcess;

// Gone, or a zombie waiting for a parent that is not ours to reap it.
bool Ended(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field;
  for (int i = 0; i < 3 && stat >> field; ++i) {
  }
  return field == "Z" || field == "X";
}

bool EndsSoon(pid_t pid) {
  return test_support::WaitUntil([&] { return Ended(pid); }, std::chrono::seconds(10));
}

TEST(ChildProcessTest, StartingAgainEndsTheChildItStillRuns) {
  ChildProcess child;
  ASSERT_TRUE(child.Start({"/bin/sleep", "600"}));
  const pid_t first = child.pid();
  ASSERT_TRUE(child.Start({"/bin/sleep", "600"}));
  EXPECT_NE(child.pid(), first);
  EXPECT_TRUE(Ended(first)) << "the first child was reaped before the second started";
  EXPECT_FALSE(Ended(child.pid()));
}

TEST(ChildProcessTest, StopEndsWhatTheChildStarted) {
  ChildProcess child;
  ASSERT_TRUE(child.Start({"/bin/sh", "-c", "sleep 600 & echo $!; wait"}));
  const auto line = child.ReadLine(std::chrono::seconds(10));
  ASSERT_TRUE(line.has_value());
  const pid_t grandchild = std::atoi(line->c_str());
  ASSERT_GT(grandchild, 0);
  ASSERT_FALSE(Ended(grandchild));
  child.Stop();
  EXPECT_TRUE(EndsSoon(grandchild));
}

// A test killed outright (a crash, a time-out) runs no destructor: its children still end.
TEST(ChildProcessTest, ChildrenEndWhenTheTestDies) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t test = ::fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    ::close(fds[0]);
    ChildProcess server;
    const pid_t spawned = test_support::Spawn({"/bin/sleep", "600"});
    pid_t pids[2] = {-1, spawned};
    if (server.Start({"/bin/sleep", "600"})) pids[0] = server.pid();
    (void)!::write(fds[1], pids, sizeof pids);
    ::pause();
    ::_exit(0);
  }
  ::close(fds[1]);
  pid_t pids[2] = {-1, -1};
  const ssize_t got = ::read(fds[0], pids, sizeof pids);
  ::close(fds[0]);
  ::kill(test, SIGKILL);
  ::waitpid(test, nullptr, 0);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof pids));
  for (const pid_t pid : pids) {
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(EndsSoon(pid)) << pid;
  }
}

TEST(ChildProcessTest, EndAtScopeExitEndsARunningChildAndLeavesAReapedOneAlone) {
  pid_t running = test_support::Spawn({"/bin/sleep", "600"});
  ASSERT_GT(running, 0);
  { const test_support::EndAtScopeExit end(running); }
  EXPECT_TRUE(Ended(running));

  const pid_t done = test_support::Spawn({"/bin/true"});
  ASSERT_GT(done, 0);
  const test_support::EndAtScopeExit end(done);
  int status = -1;
  ASSERT_EQ(::waitpid(done, &status, 0), done);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
