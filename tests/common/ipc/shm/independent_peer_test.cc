// Our channel against a peer of another make (independent_peer.h), both ways: our sender (the
// real mirolan-ipc, a short-lived process) to that peer, and that peer, with anything in every
// padding byte, to our receivers while sweeps run; a free list that such a peer left holding a
// chunk twice; a receiver place that such a peer took over from a receiver of ours that died.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/ipc/shm/admin.h"
#include "common/ipc/shm/chunk_pool.h"
#include "tests/common/ipc/shm/independent_peer.h"
#include "tests/common/ipc/shm/peer_test_support.h"
#include "tests/common/ipc/shm/shm_test_support.h"
#include "tests/support/child_process/child_process.h"
#include "tests/support/test_util/captured_run.h"

namespace {

using namespace std::chrono_literals;
using peer_test::Eventually;
using peer_test::Fixed;
using peer_test::IndependentPeer;
using peer_test::MaskOf;
using peer_test::Random;
using peer_test::Same;
using peer_test::Text;
using shm_test::ChannelTest;
using shm_test::Conn;

class IndependentPeerTest : public ChannelTest {
 protected:
  test_support::CapturedRun SendWithTool(const std::string& channel, const std::string& text) {
    return test_support::RunCaptured({MIROLAN_IPC_BIN, "send", channel, text}, dir_.path());
  }
};

// Our sender, which may not wait (time-out 0), reaches a receiver built to the shared layout in
// one chunk for every long message, whoever made the pool and whatever its padding holds; the
// sender is a process that ends right after sending, before or while the receiver reads.
TEST_F(IndependentPeerTest, OurSenderReachesAnIndependentReceiverInOneChunk) {
  struct Case {
    const char* name;
    bool receiver_makes_pool;  // else our sender makes it and ends
    IndependentPeer::PadFn pad;
  };
  const Case cases[] = {{"SenderMade", false, Fixed(0)},
                        {"Zero", true, Fixed(0)},
                        {"Ones", true, Fixed(0xFFFFFFFFu)},
                        {"Random", true, Random(7)}};
  for (const Case& c : cases) {
    for (const size_t size : {100, 2048, 16384, 20480, 65536}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(size));
      const std::string channel = std::string("To") + c.name + std::to_string(size);
      IndependentPeer receiver(channel, c.pad);
      ASSERT_TRUE(receiver.ok());
      ASSERT_TRUE(receiver.Join());
      if (c.receiver_makes_pool) receiver.PadPool(size);
      // Our side never writes padding: zero in a pool it makes, as the peer left it otherwise.
      const std::string padding = c.receiver_makes_pool ? receiver.PoolPadding(size) : "";
      const std::string text = Text(size - 1, uint32_t(size));
      test_support::CapturedRun run;
      std::thread sender([&] { run = SendWithTool(channel, text); });
      bool in_chunk = false;
      const std::optional<std::string> got = receiver.Recv(30000, &in_chunk);
      sender.join();
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_TRUE(Same(got, text + '\0'));
      EXPECT_TRUE(in_chunk);
      EXPECT_EQ(receiver.Recv(0), std::nullopt);
      EXPECT_EQ(receiver.PoolPadding(size),
                c.receiver_makes_pool ? padding : std::string(2 + 32 * 4, '\0'));
    }
  }
}

// A sender that ends while its chunk message is unread keeps the pool (which it alone held)
// for its receiver: one that reads while the sender waits at its end, and one that reads only
// after the sender has ended (the pool was left for it), both get the message whole.
TEST_F(IndependentPeerTest, SendersPoolOutlivesItUntilTheReceiverReads) {
  IndependentPeer receiver("Slow", Random(3));
  ASSERT_TRUE(receiver.Join());
  const std::string text = Text(2047, 5);
  test_support::CapturedRun run;
  std::thread sender([&] { run = SendWithTool("Slow", text); });
  std::this_thread::sleep_for(200ms);
  bool in_chunk = false;
  EXPECT_TRUE(Same(receiver.Recv(30000, &in_chunk), text + '\0'));
  EXPECT_TRUE(in_chunk);
  sender.join();
  EXPECT_EQ(run.status, 0) << run.err;

  // Another pool, which this process has not mapped.
  IndependentPeer later("Later", Random(4));
  ASSERT_TRUE(later.Join());
  const std::string long_text = Text(5000, 6);
  EXPECT_EQ(SendWithTool("Later", long_text).status, 0);  // ends, after its bounded wait
  in_chunk = false;
  EXPECT_TRUE(Same(later.Recv(30000, &in_chunk), long_text + '\0'));
  EXPECT_TRUE(in_chunk);
}

// One message of a stream: its number, then bytes that follow from it, of a size by the number.
std::string StreamMessage(uint32_t seq) {
  static const size_t sizes[] = {1, 40, 64, 65, 100, 700, 1016, 1017, 3000, 9000, 20000, 65536};
  const size_t size = std::max<size_t>(sizes[seq % std::size(sizes)], 12);
  char head[16];
  std::snprintf(head, sizeof(head), "%010u|", seq);
  return std::string(head) + Text(size - 11, seq);
}

// Receives until message `last` came or nothing came for a while; each message as text.
std::vector<std::string> ReceiveUntil(Conn& receiver, uint32_t last) {
  std::vector<std::string> got;
  const std::string end = StreamMessage(last);
  for (;;) {
    std::optional<std::string> text = receiver.Recv(10000);
    if (!text) break;
    got.push_back(*text);
    if (*text == end) break;
  }
  return got;
}

// A sender of another make, leaving anything in slot, pool and chunk padding (random bytes, or
// a word that reads as "being written by a process that is gone"), and sending some long
// messages in fragments: a receiver connected all along and one that joins mid-stream get every
// message whole and once, in order, and nothing else, while sweeps run; every chunk comes back.
TEST_F(IndependentPeerTest, IndependentSendersPaddingChangesNothingThatArrives) {
  struct Case {
    const char* channel;
    IndependentPeer::PadFn pad;
  };
  const Case cases[] = {{"FromRandom", Random(11)}, {"FromGone", Fixed(0x803FFFF0u)}};
  constexpr uint32_t kMessages = 400;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    IndependentPeer sender(c.channel, c.pad);
    ASSERT_TRUE(sender.ok());
    for (uint32_t seq = 0; seq < 12; ++seq) sender.PadPool(StreamMessage(seq).size());
    Conn early(c.channel, ipc::kReceiver);
    ASSERT_TRUE(early.ok());
    std::atomic<uint32_t> sent{0};
    std::atomic<bool> joining{false}, done{false};
    std::vector<std::string> from_early, from_late;
    std::thread early_reader([&] { from_early = ReceiveUntil(early, kMessages - 1); });
    std::thread late_reader([&] {
      while (sent.load() < kMessages / 3) std::this_thread::sleep_for(1ms);
      joining.store(true);
      Conn late(c.channel, ipc::kReceiver);
      from_late = ReceiveUntil(late, kMessages - 1);
    });
    std::thread sweeper([&] {
      while (!done.load()) {
        ipc::sweep_channel(c.channel, true);
        ipc::sweep_pools(ipc::machine_pools(), 0, 0);
        std::this_thread::sleep_for(2ms);
      }
    });
    for (uint32_t seq = 0; seq < kMessages; ++seq) {
      ASSERT_TRUE(sender.Send(StreamMessage(seq), 10000, seq % 5 != 4)) << seq;
      sent.store(seq + 1);
      // The late receiver joins while the stream goes on.
      while (seq + 1 == kMessages / 3 && !joining.load()) std::this_thread::sleep_for(1ms);
    }
    early_reader.join();
    late_reader.join();
    done.store(true);
    sweeper.join();

    ASSERT_EQ(from_early.size(), kMessages);
    for (uint32_t seq = 0; seq < kMessages; ++seq)
      ASSERT_TRUE(Same(from_early[seq], StreamMessage(seq))) << seq;
    // The late receiver: an unbroken run of the stream up to its end.
    ASSERT_FALSE(from_late.empty());
    const uint32_t first = kMessages - uint32_t(from_late.size());
    for (size_t i = 0; i < from_late.size(); ++i)
      ASSERT_TRUE(Same(from_late[i], StreamMessage(first + uint32_t(i)))) << i;
    for (uint32_t seq = 0; seq < 12; ++seq) {
      const size_t size = StreamMessage(seq).size();
      if (size > 64) {
        EXPECT_EQ(sender.FreeChunks(size), 32u) << size;
      }
    }
  }
}

bool HasRepeat(std::vector<int> list) {
  std::sort(list.begin(), list.end());
  return std::adjacent_find(list.begin(), list.end()) != list.end();
}

// A program built to the shared layout may put a chunk back at once while its receivers still
// hold the message, and put it back again when they let go: the free list then names a held
// chunk, twice (head 5 with link[5] = 5, or a link[0] = 0 further down). Our sender hands out no
// chunk that a receiver holds, whatever the list says: the held messages stay exact while three
// later messages reach both receivers whole, and once the holder lets go no chunk is listed twice.
TEST_F(IndependentPeerTest, HeldChunkListedTwiceIsNotHandedOut) {
  struct Case {
    const char* name;
    size_t size;                   // each case its own pool
    std::vector<int32_t> at_once;  // chunks put back at once, in order
  };
  const Case cases[] = {{"HeadLinksToItself", 2000, {5, 5}},      // head 5, link[5] = 5
                        {"LinkToItselfBelow", 3000, {0, 0, 3}}};  // head 3, link[3] = 0 = link[0]
  // Six messages fill chunks 0 to 5 of a new pool; the peer keeps those in 0, 3 and 5.
  const std::vector<int32_t> kept_ids = {0, 3, 5};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string channel = std::string("Twice") + c.name;
    IndependentPeer peer(channel, Random(21));
    ASSERT_TRUE(peer.Join());
    Conn ours(channel, ipc::kReceiver);
    Conn sender(channel, ipc::kSender);
    ASSERT_TRUE(ours.ok());
    std::vector<std::string> texts;
    std::vector<IndependentPeer::Held> held;
    for (uint32_t i = 0; i < 6; ++i) {
      texts.push_back("msg" + std::to_string(i) + ":" + Text(c.size - 5, i));
      ASSERT_TRUE(sender.Send(texts.back()));
    }
    for (uint32_t i = 0; i < 6; ++i) {
      EXPECT_EQ(ours.Recv(5000), texts[i]);
      IndependentPeer::Held h;
      ASSERT_TRUE(Same(peer.Recv(5000, nullptr, &h), texts[i])) << i;
      ASSERT_EQ(h.id, int32_t(i));
      held.push_back(h);
    }
    for (const int32_t id : {1, 2, 4}) peer.LetGo(held[size_t(id)]);
    for (const int32_t id : c.at_once) peer.ReleaseAtOnce(c.size, id);
    ASSERT_TRUE(HasRepeat(peer.FreeList(c.size)));

    for (uint32_t k = 0; k < 3; ++k) {
      const std::string later = "msg" + std::to_string(6 + k) + ":" + Text(c.size - 5, 6 + k);
      ASSERT_TRUE(sender.Send(later)) << k;
      EXPECT_TRUE(Same(peer.Recv(5000), later)) << k;
      EXPECT_EQ(ours.Recv(5000), later) << k;
    }
    for (const int32_t id : kept_ids) {
      EXPECT_TRUE(Same(peer.Read(held[size_t(id)]), texts[size_t(id)])) << "chunk " << id;
      peer.LetGo(held[size_t(id)]);
    }
    const std::vector<int> list = peer.FreeList(c.size);
    EXPECT_FALSE(HasRepeat(list));
    for (const int32_t id : kept_ids)
      EXPECT_NE(std::find(list.begin(), list.end(), id), list.end()) << "chunk " << id;
  }
}

uint32_t StartListener(test_support::ChildProcess& listener, const std::string& channel,
                       const std::filesystem::path& dir) {
  return peer_test::StartListener(listener, MIROLAN_IPC_BIN, channel, dir / "listener.err");
}

// Our receiver is killed outright. A sender of another make finds the ring full of its unread
// marks and drops it (a force push), and a receiver of another make, which notes nothing, joins
// and takes the same bit. Our note still names the dead process for that bit: neither our next
// join nor a sweep takes the live receiver's place for dead, and the marks the dead one left
// hold up no sender. Four messages, from our sender or the other make's, then reach every live
// receiver, ours and the other make's.
TEST_F(IndependentPeerTest, PlaceTakenOverByAnotherMakeIsNotSweptAway) {
  struct Case {
    const char* name;
    bool sweep;       // a sweep before our receiver joins (whose join sweeps too)
    bool peer_sends;  // else our sender
  };
  const Case cases[] = {{"JoinOurSends", false, false},
                        {"JoinPeerSends", false, true},
                        {"SweepOurSends", true, false},
                        {"SweepPeerSends", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string channel = std::string("Over") + c.name;
    // Held all along, so the channel's objects, ours included, outlive the killed receiver.
    IndependentPeer peer_sender(channel, Random(31));
    Conn our_sender(channel, ipc::kSender);
    ASSERT_TRUE(peer_sender.ok());
    ASSERT_TRUE(our_sender.ok());

    test_support::ChildProcess listener;
    const uint32_t dead_bit = StartListener(listener, channel, dir_.path());
    ASSERT_NE(dead_bit, 0u);
    ASSERT_EQ(kill(listener.pid(), SIGKILL), 0);
    listener.Stop();
    // 256 messages fill the ring; the next one drops the dead receiver, and with nobody left
    // goes nowhere.
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(peer_sender.Send("fill " + std::to_string(i), 0));
    EXPECT_FALSE(peer_sender.Send("drop", 0));
    ASSERT_EQ(MaskOf(channel), 0u);
    IndependentPeer peer_receiver(channel, Random(32));
    ASSERT_TRUE(peer_receiver.Join());
    ASSERT_EQ(peer_receiver.own(), dead_bit);

    if (c.sweep) {
      const test_support::CapturedRun run =
          test_support::RunCaptured({MIROLAN_IPC_BIN, "sweep", channel}, dir_.path());
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_NE(run.out.find("given back: 0\n"), std::string::npos) << run.out;
      EXPECT_EQ(MaskOf(channel), dead_bit);
    }
    Conn ours(channel, ipc::kReceiver);
    ASSERT_TRUE(ours.ok());
    const uint32_t mask = MaskOf(channel);
    EXPECT_EQ(__builtin_popcount(mask), 2) << mask;
    EXPECT_NE(mask & dead_bit, 0u) << mask;

    std::vector<std::string> texts;
    for (int i = 0; i < 4; ++i) {
      texts.push_back("after " + std::to_string(i));
      if (c.peer_sends)
        ASSERT_TRUE(peer_sender.Send(texts.back(), 0)) << i;
      else
        ASSERT_TRUE(our_sender.Send(texts.back())) << i;
    }
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(Same(peer_receiver.Recv(2000), texts[size_t(i)])) << i;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ours.Recv(2000), texts[size_t(i)]) << i;
    EXPECT_EQ(MaskOf(channel), mask);
  }
}

// Our receiver that lived through a force push of another make's sender (which dropped a
// stalled receiver) and then died is still known for dead: a sweep gives its place back.
TEST_F(IndependentPeerTest, OurReceiverThatOutlivedAForcePushIsSweptWhenItDies) {
  const std::string channel = "Outlived";
  IndependentPeer peer_sender(channel, Random(41));
  Conn our_sender(channel, ipc::kSender);
  test_support::ChildProcess listener;
  const uint32_t our_bit = StartListener(listener, channel, dir_.path());
  ASSERT_NE(our_bit, 0u);
  IndependentPeer stalled(channel, Random(42));
  ASSERT_TRUE(stalled.Join());
  // Our receiver reads everything; the stalled one nothing, so the 257th message drops it.
  for (int i = 0; i < 256; ++i) {
    ASSERT_TRUE(peer_sender.Send("fill " + std::to_string(i), 0));
    ASSERT_EQ(listener.ReadLine(30s), "fill " + std::to_string(i));
  }
  ASSERT_TRUE(peer_sender.Send("past the drop", 0));
  ASSERT_EQ(listener.ReadLine(30s), "past the drop");
  EXPECT_EQ(MaskOf(channel), our_bit);

  ASSERT_EQ(kill(listener.pid(), SIGKILL), 0);
  listener.Stop();
  const test_support::CapturedRun run =
      test_support::RunCaptured({MIROLAN_IPC_BIN, "sweep", channel}, dir_.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("given back: 1\n"), std::string::npos) << run.out;
  EXPECT_EQ(MaskOf(channel), 0u);
}

}  // namespace
