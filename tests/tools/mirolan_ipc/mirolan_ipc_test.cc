// mirolan-ipc run as the real program: listen and send between processes, dump, and sweep
// after a listener was killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "platform/kernel/root_objects.h"
#include "tests/support/child_process/child_process.h"
#include "tests/support/test_util/captured_run.h"
#include "tests/support/test_util/scoped_env.h"
#include "tests/support/test_util/scoped_machine_root.h"
#include "tests/support/test_util/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;

class MirolanIpc : public ::testing::Test {
 protected:
  test_support::CapturedRun Run(std::vector<std::string> args) {
    args.insert(args.begin(), MIROLAN_IPC_BIN);
    return test_support::RunCaptured(args, dir_.path());
  }
  // Starts a listener and waits until it has joined: the dump shows one receiver more than
  // before it started (an earlier listener on the channel already shows as one).
  void Listen(ChildProcess& child, std::vector<std::string> args) {
    std::vector<std::string> dump = {"dump", args[0]};
    if (std::find(args.begin(), args.end(), "--local") != args.end()) dump.push_back("--local");
    const size_t before = Receivers(Run(dump).out);
    args.insert(args.begin(), {MIROLAN_IPC_BIN, "listen"});
    ASSERT_TRUE(child.Start(args, (dir_.path() / "listen.err").string()));
    for (int i = 0; i < 500; ++i) {
      if (Receivers(Run(dump).out) > before) return;
      std::this_thread::sleep_for(10ms);
    }
    FAIL() << "the listener never joined";
  }
  static size_t Receivers(const std::string& dump) {
    size_t n = 0;
    for (size_t at = dump.find("receiver "); at != std::string::npos;
         at = dump.find("receiver ", at + 1))
      ++n;
    return n;
  }

  test_support::TempDir dir_{"mirolan-ipc"};
  test_support::ScopedMachineRoot root_{dir_.path() / "root"};
};

TEST_F(MirolanIpc, SendReachesAListenerInAnotherProcess) {
  ChildProcess listener;
  Listen(listener, {"Installer", "--count", "2"});
  EXPECT_EQ(Run({"send", "Installer", "hello"}).status, 0);
  const std::string json = "{\"msg_id\":80001,\"data\":\"" + std::string(300, 'x') + "\"}";
  EXPECT_EQ(Run({"send", "Installer", json}).status, 0);
  EXPECT_EQ(listener.ReadLine(10s), "hello");
  EXPECT_EQ(listener.ReadLine(10s), json);
  EXPECT_EQ(listener.ReadLine(10s), std::nullopt);  // ended after --count 2
}

TEST_F(MirolanIpc, NamespacesAreApart) {
  ChildProcess listener;
  Listen(listener, {"AppStore", "--local", "--count", "1"});
  EXPECT_EQ(Run({"send", "AppStore", "global"}).status, 1);  // nobody listens there
  EXPECT_EQ(Run({"--local", "send", "AppStore", "local"}).status, 0);
  EXPECT_EQ(listener.ReadLine(10s), "local");
}

TEST_F(MirolanIpc, ExitStatuses) {
  EXPECT_EQ(Run({"send", "Nobody", "x"}).status, 1);
  EXPECT_EQ(Run({"listen", "Quiet", "--timeout", "300"}).status, 1);
  EXPECT_EQ(Run({"frob"}).status, 2);
  EXPECT_EQ(Run({"send", "OnlyChannel"}).status, 2);
  EXPECT_EQ(Run({"listen", "X", "--count", "many"}).status, 2);
  const auto help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("usage: mirolan-ipc")) << help.out;
}

// Ended by a signal, listen exits as the shell reports a program the signal killed (130 for
// Ctrl-C), so a script does not take the interruption for a listen that ended as asked, and it
// leaves no object of the machine root behind.
TEST_F(MirolanIpc, ListenEndedBySignalExitsWith128PlusTheSignal) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    ChildProcess listener;
    Listen(listener, {"Installer"});
    ASSERT_EQ(kill(listener.pid(), signal), 0);
    EXPECT_EQ(listener.ReadLine(10s), std::nullopt);  // its output ends with it
    const int status = listener.Stop();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    EXPECT_EQ(platform::ObjectFilesOfRoot(root_.root()), std::vector<std::string>{});
  }
}

// Channels cannot be listed (their objects carry a hash of the name): dump without names says
// so instead of printing nothing.
TEST_F(MirolanIpc, DumpWithoutChannelNamesSaysNamesAreNeeded) {
  const auto dump = Run({"dump"});
  EXPECT_EQ(dump.status, 0);
  EXPECT_NE(dump.err.find("only the channels it is given by name"), std::string::npos) << dump.err;
  EXPECT_NE(dump.err.find("mirolan-ipc dump Installer AppStore RezozAde"), std::string::npos);
  EXPECT_EQ(Run({"dump", "Installer"}).err, "");
}

// A listener killed outright keeps its place until a sweep (or the next listener to join)
// gives it back.
TEST_F(MirolanIpc, SweepGivesBackAKilledListenersPlace) {
  ChildProcess victim, keeper;
  Listen(victim, {"Store"});
  Listen(keeper, {"Store"});  // keeps the channel while the victim is gone
  ASSERT_EQ(kill(victim.pid(), SIGKILL), 0);
  victim.Stop();
  const auto before = Run({"dump", "Store"});
  EXPECT_NE(before.out.find("receiver 0: process"), std::string::npos) << before.out;
  EXPECT_NE(before.out.find("(gone)"), std::string::npos) << before.out;
  const auto sweep = Run({"sweep", "Store"});
  EXPECT_EQ(sweep.status, 0);
  EXPECT_NE(sweep.out.find("given back: 1"), std::string::npos) << sweep.out;
  const auto after = Run({"dump", "Store"});
  EXPECT_EQ(after.out.find("receiver 0"), std::string::npos) << after.out;
  EXPECT_NE(after.out.find("receiver 1"), std::string::npos) << after.out;
}

// What a killed process alone held stays in /dev/shm, unheld: sweep removes it, and leaves
// nothing of its own.
TEST_F(MirolanIpc, SweepRemovesTheObjectsAKilledProcessLeft) {
  ChildProcess victim;
  Listen(victim, {"Lonely"});
  ASSERT_EQ(kill(victim.pid(), SIGKILL), 0);
  victim.Stop();
  ASSERT_FALSE(platform::ObjectFilesOfRoot(root_.root()).empty());
  const auto sweep = Run({"sweep"});
  EXPECT_EQ(sweep.status, 0);
  // The ones the sweep meets itself on its way (the pool directory) it clears as it opens them.
  unsigned long removed = 0;
  const size_t at = sweep.out.find("unheld objects removed: ");
  ASSERT_NE(at, std::string::npos) << sweep.out;
  EXPECT_EQ(std::sscanf(sweep.out.c_str() + at, "unheld objects removed: %lu", &removed), 1);
  EXPECT_GT(removed, 0u);
  EXPECT_EQ(platform::ObjectFilesOfRoot(root_.root()), std::vector<std::string>{});
}

}  // namespace
