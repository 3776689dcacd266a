// The channel across processes: P senders x R receivers with messages of 1 to 100000 bytes,
// each checked for sender, sequence and content; receivers stopped, continued and killed;
// senders killed mid-message; and a user who may not open the channel's objects.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/ipc/shm/admin.h"
#include "common/ipc/shm/chunk_pool.h"
#include "platform/process/self_process.h"
#include "tests/common/ipc/shm/shm_test_support.h"
#include "tests/support/child_process/child_process.h"

namespace {

using shm_test::ChannelTest;
using test_support::ChildProcess;
using namespace std::chrono_literals;

std::filesystem::path PeerProgram() {
  return platform::SelfExePath().parent_path() / "ipc_stress_peer";
}

class StressTest : public ChannelTest {
 protected:
  std::unique_ptr<ChildProcess> Start(std::vector<std::string> args) {
    args.insert(args.begin(), PeerProgram().string());
    auto child = std::make_unique<ChildProcess>();
    EXPECT_TRUE(child->Start(args));
    return child;
  }
  // Starts a peer and waits for its "ready".
  std::unique_ptr<ChildProcess> StartReady(std::vector<std::string> args) {
    auto child = Start(std::move(args));
    EXPECT_EQ(child->ReadLine(30s), "ready");
    return child;
  }
  // The peer's last line, once it has ended (lines before it are skipped).
  static std::string LastLine(ChildProcess& child) {
    std::string last;
    while (auto line = child.ReadLine(120s)) last = *line;
    return last;
  }
  static bool WaitForLine(ChildProcess& child, const std::string& wanted) {
    while (auto line = child.ReadLine(120s))
      if (*line == wanted) return true;
    return false;
  }
  // Every chunk of every pool is back in its free list.
  static void ExpectAllChunksFree() {
    ipc::pool_facts facts[64];
    const size_t n = ipc::list_pools(ipc::machine_pools(), facts, 64);
    for (size_t i = 0; i < n; ++i)
      EXPECT_EQ(facts[i].free_chunks, ipc::kPoolChunks) << "pool " << facts[i].chunk_size;
  }
};

// The pause between the sends of a sender that never waits. The sanitizer builds check each
// byte a receiver compares several times slower: a busy machine's receivers then fall behind
// three senders at a millisecond's pace, so these builds send more slowly.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr const char* kNoWaitPaceUs = "4000";
#else
constexpr const char* kNoWaitPaceUs = "1000";
#endif

// The result line of a receiving peer: messages, drops reported, messages after the first.
struct Received {
  bool ok = false;
  unsigned long long got = 0, drops = 0, after = 0;
};
Received Parse(const std::string& line) {
  Received r;
  r.ok = std::sscanf(line.c_str(), "ok got %llu drops %llu after %llu", &r.got, &r.drops,
                     &r.after) == 3;
  return r;
}

// Three senders, two receivers, every message exactly once, whole and in order: with senders
// that wait up to a second for room, and with senders that never wait (paced, a message a
// millisecond each). These drop a receiver that stalls for about 85 ms (256 slots at three
// messages a millisecond), which a busy machine does: such a receiver is told, and every gap in
// what it gets is such a drop (the peer checks); one never dropped gets every message.
TEST_F(StressTest, EveryMessageArrivesOnceWholeAndInOrder) {
  struct Case {
    const char* timeout;
    const char* pace_us;
    bool may_drop;
  };
  for (Case c : {Case{"0", kNoWaitPaceUs, true}, Case{"1000", "0", false}}) {
    SCOPED_TRACE(std::string("timeout ") + c.timeout);
    const std::string count = "1500";
    std::vector<std::unique_ptr<ChildProcess>> receivers, senders;
    for (int r = 0; r < 2; ++r)
      receivers.push_back(StartReady({"recv", "Stress", "3", count, "2000"}));
    for (int s = 0; s < 3; ++s)
      senders.push_back(Start({"send", "Stress", std::to_string(s), count, c.timeout, c.pace_us}));
    for (auto& s : senders) EXPECT_EQ(LastLine(*s), "sent 1500 failed 0");
    for (auto& r : receivers) {
      const std::string last = LastLine(*r);
      const Received got = Parse(last);
      EXPECT_TRUE(got.ok) << last;
      if (!c.may_drop) {
        EXPECT_EQ(got.drops, 0u) << last;
      }
      if (got.drops == 0) {
        EXPECT_EQ(got.got, 4500u) << last;
      }
    }
  }
  ExpectAllChunksFree();
}

// A stopped receiver is dropped when the ring fills, and receives again once continued; the
// others miss nothing.
TEST_F(StressTest, StoppedReceiverIsDroppedAndReceivesAgainAfterContinue) {
  auto steady = StartReady({"recv", "Stop", "2", "3000", "2000", "max=64"});
  auto stopped = StartReady({"recv", "Stop", "2", "3000", "2000", "max=64"});
  ASSERT_EQ(kill(stopped->pid(), SIGSTOP), 0);
  auto a = Start({"send", "Stop", "0", "3000", "0", "1000", "64"});
  auto b = Start({"send", "Stop", "1", "3000", "0", "1000", "64"});
  ASSERT_TRUE(WaitForLine(*a, "progress 1000"));
  ipc::channel_facts facts;
  ASSERT_TRUE(ipc::inspect_channel("Stop", true, facts));
  EXPECT_EQ(__builtin_popcount(facts.mask), 1);  // dropped
  ASSERT_EQ(kill(stopped->pid(), SIGCONT), 0);
  EXPECT_EQ(LastLine(*a), "sent 3000 failed 0");
  EXPECT_EQ(LastLine(*b), "sent 3000 failed 0");
  EXPECT_EQ(LastLine(*steady), "ok got 6000 drops 0 after 0");
  const std::string last = LastLine(*stopped);
  const Received got = Parse(last);
  ASSERT_TRUE(got.ok) << last;
  EXPECT_GE(got.drops, 1u);
  EXPECT_GT(got.after, 0u);
}

// A receiver killed outright holds its place, unread marks and chunks: senders that wait for
// room are not held up for good, the other receiver misses nothing, and what the dead one held
// is given back.
TEST_F(StressTest, KilledReceiverHangsNobodyAndIsReclaimed) {
  auto survivor = StartReady({"recv", "Kill", "2", "2000", "2000"});
  auto victim = StartReady({"recv", "Kill", "2", "2000", "2000"});
  auto a = Start({"send", "Kill", "0", "2000", "1000", "0"});
  auto b = Start({"send", "Kill", "1", "2000", "1000", "0"});
  ASSERT_TRUE(WaitForLine(*a, "progress 500"));
  ASSERT_EQ(kill(victim->pid(), SIGKILL), 0);
  EXPECT_EQ(LastLine(*a), "sent 2000 failed 0");
  EXPECT_EQ(LastLine(*b), "sent 2000 failed 0");
  EXPECT_EQ(LastLine(*survivor), "ok got 4000 drops 0 after 0");
  victim->Stop();
  ipc::sweep_channel("Kill", true);
  ipc::channel_facts facts;
  if (ipc::inspect_channel("Kill", true, facts)) {
    EXPECT_EQ(facts.mask, 0u);
  }
  ExpectAllChunksFree();
}

// A sender killed in the middle of long messages leaves no slot or chunk that stops the others.
TEST_F(StressTest, KilledSenderHangsNobodyAndIsReclaimed) {
  std::vector<std::unique_ptr<ChildProcess>> receivers;
  for (int r = 0; r < 2; ++r)
    receivers.push_back(StartReady({"recv", "KillS", "3", "1500", "2000", "skip=2"}));
  auto victim = Start({"send", "KillS", "2", "100000", "1000", "0"});
  ASSERT_TRUE(WaitForLine(*victim, "progress 500"));
  auto a = Start({"send", "KillS", "0", "1500", "1000", "0"});
  auto b = Start({"send", "KillS", "1", "1500", "1000", "0"});
  std::this_thread::sleep_for(20ms);
  ASSERT_EQ(kill(victim->pid(), SIGKILL), 0);
  EXPECT_EQ(LastLine(*a), "sent 1500 failed 0");
  EXPECT_EQ(LastLine(*b), "sent 1500 failed 0");
  for (auto& r : receivers) {
    const std::string last = LastLine(*r);
    EXPECT_EQ(last.rfind("ok got ", 0), 0u) << last;
    EXPECT_NE(last.find("drops 0"), std::string::npos) << last;
  }
  victim->Stop();
  ipc::sweep_channel("KillS", true);
  ExpectAllChunksFree();
}

TEST_F(StressTest, AnotherUserCannotOpenTheChannel) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  namespace fs = std::filesystem;
  const test_support::TempDir shared("ipc-shm-shared", test_support::Reach::kEveryone);
  if (shared.path().empty()) GTEST_SKIP() << test_support::kNoFolderForEveryone;
  unsetenv("SUDO_UID");
  unsetenv("PKEXEC_UID");
  shm_test::Conn mine("Private", ipc::kReceiver);
  ASSERT_TRUE(mine.ok());
  const fs::path copy = shared.path() / "ipc_stress_peer";
  fs::copy_file(PeerProgram(), copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec |
                            fs::perms::group_read | fs::perms::group_exec);
  ChildProcess stranger;
  ASSERT_TRUE(stranger.Start({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                              "--clear-groups", copy.string(), "probe", "Private"}));
  EXPECT_EQ(stranger.ReadLine(30s), "refused");
  ChildProcess same;
  ASSERT_TRUE(same.Start({PeerProgram().string(), "probe", "Private"}));
  EXPECT_EQ(same.ReadLine(30s), "opened");
}

}  // namespace
