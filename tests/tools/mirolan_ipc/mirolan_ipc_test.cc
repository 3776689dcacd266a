// mirolan-ipc run as the real program: listen and send between processes, dump, and sweep
// after a listener was killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "common/ipc/shm/channel.h"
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

// A command line that cannot name a channel or a message is a bad command line (exit 2), said
// in one line with its cause, before any channel is touched.
TEST_F(MirolanIpc, BadChannelNamesAndMessagesAreNamed) {
  const std::string missing = (dir_.path() / "missing.txt").string();
  struct Case {
    std::vector<std::string> args;
    std::string err;  // the first line of the standard error
  };
  const Case cases[] = {
      {{"send", "", "x"}, "mirolan-ipc: the channel name is empty"},
      {{"listen", ""}, "mirolan-ipc: the channel name is empty"},
      {{"listen", "a\\b"},
       "mirolan-ipc: the channel name a\\b holds a backslash, which no channel name may hold"},
      {{"send", "a\\b", "x"},
       "mirolan-ipc: the channel name a\\b holds a backslash, which no channel name may hold"},
      {{"send", "X", "--file", missing},
       "mirolan-ipc: cannot read " + missing + ": No such file or directory"},
      {{"send", "X", "--file", dir_.path().string()},
       "mirolan-ipc: cannot read " + dir_.path().string() + ": it is a folder"},
      {{"send", "X", "text", "--file", missing},
       "mirolan-ipc: send takes CHANNEL and either TEXT or --file FILE"},
      {{"listen", "X", "--file", missing},
       "mirolan-ipc: option --file is an option of send only; see mirolan-ipc --help"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const auto run = Run(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.err);
    EXPECT_EQ(run.out, "");
  }
}

// A channel that cannot be listened on says why: here all 32 receiver places are taken.
TEST_F(MirolanIpc, ListenOnAFullChannelNamesTheCause) {
  std::vector<ipc::handle_t> places(32, nullptr);
  for (ipc::handle_t& h : places) ASSERT_TRUE(ipc::connect(h, "Crowded", true, ipc::kReceiver));
  const auto run = Run({"listen", "Crowded", "--timeout", "100"});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "mirolan-ipc: cannot listen on Crowded: all 32 receiver places are taken\n");
  for (ipc::handle_t& h : places) ipc::destroy(h);
}

// A message from a file or the standard input: 1 MiB reaches a listener whole.
TEST_F(MirolanIpc, SendTakesTheMessageFromAFileOrStandardInput) {
  std::string big(1 << 20, 'm');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + i % 26);
  const auto file = dir_.path() / "message.txt";
  std::ofstream(file, std::ios::binary) << big;
  ChildProcess listener;
  Listen(listener, {"Installer", "--count", "2"});
  const auto from_file = Run({"send", "Installer", "--file", file.string()});
  EXPECT_EQ(from_file.status, 0) << from_file.err;
  EXPECT_EQ(from_file.err, "");
  const auto from_stdin = test_support::RunCaptured(
      {"/bin/sh", "-c", "printf 'from standard input' | \"$0\" send Installer --file -",
       MIROLAN_IPC_BIN},
      dir_.path());
  EXPECT_EQ(from_stdin.status, 0) << from_stdin.err;
  EXPECT_EQ(listener.ReadLine(10s), big);
  EXPECT_EQ(listener.ReadLine(10s), "from standard input");

  const auto too_big = dir_.path() / "too-big.txt";
  std::ofstream(too_big, std::ios::binary) << std::string((16 << 20) + 1, 'x');
  const auto refused = Run({"send", "Installer", "--file", too_big.string()});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err.substr(0, refused.err.find('\n')),
            "mirolan-ipc: cannot read " + too_big.string() + ": it holds more than 16777216 bytes");
}

// A receiver that stopped reading holds the ring: once the chunk pool its unread long messages
// hold is used up, a send waits --timeout for room, then takes the oldest slots and drops that
// receiver, and says so. With nobody else connected the message reached nobody (exit 1, not a
// plain "nobody received it"); with a receiver that reads, it was sent (exit 0) and the drop is
// still told.
TEST_F(MirolanIpc, SendThatDropsAReceiverSaysSo) {
  const auto file = dir_.path() / "long.txt";
  std::ofstream(file, std::ios::binary) << std::string(100 * 1024, 'l');
  const std::string tail = ": the ring stayed full for 100 ms, so the oldest unread slots were "
                           "taken and the receiver that had not read them was dropped (it loses "
                           "those messages)\n";
  struct Case {
    const char* channel;
    bool reader;  // a second receiver that reads everything
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"Stalled", false, 1, "mirolan-ipc: nobody received it on Stalled" + tail},
      {"HalfStalled", true, 0, "mirolan-ipc: sent on HalfStalled;" + tail.substr(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    ipc::handle_t stalled = nullptr;
    ASSERT_TRUE(ipc::connect(stalled, c.channel, true, ipc::kReceiver));
    ipc::handle_t reader = nullptr;
    std::thread reading;
    if (c.reader) {
      ASSERT_TRUE(ipc::connect(reader, c.channel, true, ipc::kReceiver));
      reading = std::thread([&reader] {
        while (!ipc::recv(reader, 0xFFFFFFFFu).empty()) {
        }
      });
    }
    // The first long message is read, so this process holds the chunk pool and no sender has
    // to wait at its exit for it to be taken.
    ASSERT_EQ(Run({"send", c.channel, "--file", file.string()}).status, 0);
    ASSERT_FALSE(ipc::recv(stalled, 10000).empty());
    test_support::CapturedRun last;
    int sends = 0;
    for (; sends < 40; ++sends) {
      last = Run({"send", c.channel, "--file", file.string(), "--timeout", "100"});
      if (!last.err.empty()) break;
      ASSERT_EQ(last.status, 0);
    }
    EXPECT_EQ(sends, 32) << "the pool's 32 chunks go first";
    EXPECT_EQ(last.status, c.status);
    EXPECT_EQ(last.err, c.err);
    if (c.reader) {
      ipc::quit_recv(reader);
      reading.join();
      ipc::destroy(reader);
    }
    ipc::destroy(stalled);
  }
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
