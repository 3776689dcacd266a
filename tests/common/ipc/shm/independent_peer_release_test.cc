// Chunk pools shared with a peer of another make (independent_peer.h) that gives chunks back as
// the shared layout allows: at once while its message is still its own, twice, or both. Every
// chunk with no reader comes back to the free list once; a chunk that such a peer's sender has
// taken but not yet written its reader set into is never handed out by our side meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/ipc/shm/chunk_pool.h"
#include "tests/common/ipc/shm/independent_peer.h"
#include "tests/common/ipc/shm/peer_test_support.h"
#include "tests/common/ipc/shm/shm_test_support.h"
#include "tests/support/test_util/captured_run.h"

namespace {

using peer_test::IndependentPeer;
using peer_test::Random;
using peer_test::Same;
using peer_test::Text;
using shm_test::ChannelTest;
using shm_test::Conn;

constexpr size_t kSize = 2000;  // a message of the 2048-byte pool

bool HasRepeat(std::vector<int> list) {
  std::sort(list.begin(), list.end());
  return std::adjacent_find(list.begin(), list.end()) != list.end();
}

ipc::pool_facts PoolOf(size_t size) {
  ipc::pool_facts facts[16];
  const size_t n = ipc::list_pools(ipc::machine_pools(), facts, 16);
  for (size_t i = 0; i < n; ++i)
    if (facts[i].chunk_size == ipc::chunk_size_of(size)) return facts[i];
  return {};
}

// A peer receiver gives each of our messages' chunks back early (while it still holds the
// message), twice, or both, after each of six sends of the real mirolan-ipc: the free list then
// holds all 32 chunks once, as our side's next look (here dump) finds it, and the peer's own
// walk of it agrees.
TEST_F(ChannelTest, PeerReleasingEarlyOrTwiceLosesNoChunk) {
  struct Case {
    const char* name;
    bool early;    // put back at once while the message is still held
    int let_go;    // times it lets go as a receiver does (the last holder puts it back)
  };
  const Case cases[] = {{"Early", true, 1}, {"Twice", false, 2}, {"Both", true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string channel = std::string("Release") + c.name;
    IndependentPeer peer(channel, Random(51));
    ASSERT_TRUE(peer.Join());
    for (uint32_t i = 0; i < 6; ++i) {
      const std::string text = Text(kSize - 1, i);
      const test_support::CapturedRun run =
          test_support::RunCaptured({MIROLAN_IPC_BIN, "send", channel, text}, dir_.path());
      ASSERT_EQ(run.status, 0) << run.err;
      IndependentPeer::Held held;
      bool in_chunk = false;
      ASSERT_TRUE(Same(peer.Recv(10000, &in_chunk, &held), text + '\0')) << i;
      ASSERT_TRUE(in_chunk) << i;
      if (c.early) peer.ReleaseAtOnce(held.size, held.id);
      for (int k = 0; k < c.let_go; ++k) peer.LetGo(held);
    }
    const test_support::CapturedRun dump =
        test_support::RunCaptured({MIROLAN_IPC_BIN, "dump", channel}, dir_.path());
    EXPECT_EQ(dump.status, 0) << dump.err;
    EXPECT_NE(dump.out.find("pool 2048: 32 free, 0 taken; "), std::string::npos) << dump.out;
    EXPECT_NE(dump.out.find("; 32 with no reader"), std::string::npos) << dump.out;
    const std::vector<int> list = peer.FreeList(kSize);
    EXPECT_EQ(list.size(), 32u);
    EXPECT_FALSE(HasRepeat(list));
  }
}

// A peer's sender takes the head of the free list and stops before it writes the chunk's reader
// set, while a second release of the peer cuts the list: after a look of ours had listed what
// was left (the cut can then be told from the take, and the chunk is never listed again), or
// before (it cannot, and the chunk comes last). Our sender, with sweeps and a dump on the way,
// hands out other chunks (or fragments) meanwhile, so that when the peer's sender goes on and
// writes its message into its chunk, every message our receiver still holds in place is
// intact; and in the end every chunk is free once.
TEST_F(ChannelTest, ChunkAPeerSenderHasTakenIsNotHandedOutMeanwhile) {
  struct Case {
    const char* name;
    bool look_between;  // a look of ours comes between the peer's take and its cut
    int sends;          // our messages sent (and held) while the peer's sender waits
    size_t size;        // each case its own pool
  };
  const Case cases[] = {{"CutAfterALook", true, 30, 2000}, {"CutBeforeAnyLook", false, 8, 3000}};
  for (const Case& c : cases) {
    const size_t kSize = c.size;
    SCOPED_TRACE(c.name);
    const std::string channel = std::string("Taken") + c.name;
    IndependentPeer peer(channel, Random(61));
    ASSERT_TRUE(peer.Join());
    Conn ours(channel, ipc::kReceiver);
    Conn sender(channel, ipc::kSender);
    ASSERT_TRUE(ours.ok());
    // A first message in chunk 0, which both receivers get (ours copies a message that a
    // receiver of another make shares, and lets go at once).
    const std::string first = Text(kSize, 100);
    ASSERT_TRUE(sender.Send(first));
    IndependentPeer::Held held;
    ASSERT_TRUE(Same(peer.Recv(5000, nullptr, &held), first));
    ASSERT_EQ(held.id, 0);
    EXPECT_EQ(ours.Recv(5000), first);

    const int32_t taken = peer.TakeChunk(kSize);  // chunk 1, its reader set not written
    ASSERT_EQ(taken, 1);
    peer.LetGo(held);  // the last holder: chunk 0 back at the head
    if (c.look_between) PoolOf(kSize);  // a look of ours
    peer.LetGo(held);  // and again: chunk 0 links to itself
    ASSERT_TRUE(HasRepeat(peer.FreeList(kSize)));
    // From here the peer only sends: our receiver alone reads our messages, in place.
    peer.Leave();

    // Our messages, all held by our receiver, with dumps (looks of ours) on the way. (A sweep
    // would list the chunk again once looks of ours have found it loose for kLooseGraceMs:
    // what a sender that never writes its reader set leaves.)
    std::vector<std::string> texts;
    std::vector<ipc::buffer> kept;
    for (int i = 0; i < c.sends; ++i) {
      texts.push_back(Text(kSize, uint32_t(i)));
      ASSERT_TRUE(sender.Send(texts.back())) << i;
      kept.push_back(ipc::recv(ours.h(), 5000));
      ASSERT_EQ(kept.back().view(), texts.back()) << i;
      if (i % 8 == 3) {
        EXPECT_EQ(test_support::RunCaptured({MIROLAN_IPC_BIN, "dump"}, dir_.path()).status, 0);
      }
    }
    // Never listed again when the cut can be told from the take; when it cannot, listed after
    // every chunk our side had listed (only chunk 0, put back twice, may come after it).
    const std::vector<int> listed = peer.FreeList(kSize);
    const auto at = std::find(listed.begin(), listed.end(), taken);
    if (c.look_between) {
      EXPECT_EQ(at, listed.end());
    } else {
      ASSERT_NE(at, listed.end());
      for (auto after = std::next(at); after != listed.end(); ++after) EXPECT_EQ(*after, 0);
    }
    const std::string theirs = Text(kSize, 999);
    ASSERT_TRUE(peer.SendInChunk(theirs, taken, 0));
    EXPECT_EQ(ours.Recv(5000), theirs);
    for (size_t i = 0; i < kept.size(); ++i)
      EXPECT_TRUE(Same(std::string(kept[i].view()), texts[i])) << i;

    kept.clear();
    ipc::sweep_pools(ipc::machine_pools(), 0, 0);
    const ipc::pool_facts pool = PoolOf(kSize);
    EXPECT_EQ(pool.free_chunks, 32u);
    EXPECT_EQ(pool.no_reader, 32u);
    EXPECT_FALSE(HasRepeat(peer.FreeList(kSize)));
  }
}

}  // namespace
