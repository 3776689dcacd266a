// The channel in one process: slots, fragments and chunks, joining and leaving, dropping and
// coming back, quit, and the checks on what shared memory says.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/ipc/shm/admin.h"
#include "common/ipc/shm/chunk_pool.h"
#include "common/ipc/shm/ring.h"
#include "common/ipc/shm/send_steps.h"
#include "common/ipc/shm/shm.h"
#include "tests/common/ipc/shm/shm_test_support.h"
#include "tests/support/test_util/scoped_env.h"
#include "tests/support/test_util/scoped_machine_root.h"
#include "tests/support/test_util/temp_dir.h"

namespace {

using shm_test::ChannelTest;
using shm_test::Conn;

std::string Pattern(size_t size, char seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = char(seed + i * 7);
  return s;
}

// The ring of `name` as this process maps it, for looking inside.
struct RingView {
  explicit RingView(const std::string& name, bool global = true) {
    handle.acquire("__QU_CONN__64__8__" + name, ipc::kRingSize, global, shm::kOpen);
  }
  ipc::ring_t* operator->() { return static_cast<ipc::ring_t*>(handle.get()); }
  ipc::ring_t& operator*() { return *operator->(); }
  shm::handle handle;
};

// Takes every chunk of the pool for messages of n bytes, so long messages go in fragments.
struct PoolExhauster {
  explicit PoolExhauster(size_t n) : n(n) {
    for (;;) {
      ipc::storage s = ipc::acquire_storage(ipc::machine_pools(), n, 1);
      if (!s.data) break;
      ids.push_back(s.id);
    }
  }
  ~PoolExhauster() {
    for (int32_t id : ids) ipc::release_storage(ipc::machine_pools(), id, n);
  }
  size_t n;
  std::vector<int32_t> ids;
};

TEST_F(ChannelTest, SendWithoutReceiverFails) {
  Conn sender("Installer", ipc::kSender);
  ASSERT_TRUE(sender.ok());
  EXPECT_FALSE(sender.Send("hello"));
}

TEST_F(ChannelTest, MessagesOfEverySizeArriveWhole) {
  Conn receiver("Installer", ipc::kReceiver);
  Conn sender("Installer", ipc::kSender);
  ASSERT_TRUE(receiver.ok());
  ASSERT_TRUE(sender.ok());
  for (size_t size : {1, 63, 64, 65, 128, 1016, 1017, 5000, 100000}) {
    const std::string text = Pattern(size, char(size));
    ASSERT_TRUE(sender.Send(text)) << size;
    EXPECT_EQ(receiver.Recv(), text) << size;
  }
}

// Without a chunk a message goes in 64-byte slots; the remain field of each says how much
// follows.
TEST_F(ChannelTest, FragmentsCarryTheRemainingLength) {
  struct Case {
    size_t size;
    std::vector<int32_t> remains;
  };
  const Case cases[] = {{64, {0}}, {65, {1, -63}}, {128, {64, 0}}, {200, {136, 72, 8, -56}}};
  for (const Case& c : cases) {
    PoolExhauster exhaust(c.size);
    Conn receiver("Frag", ipc::kReceiver);
    Conn sender("Frag", ipc::kSender);
    RingView ring("Frag");
    const uint32_t start = ring->write_index;
    const std::string text = Pattern(c.size, 'a');
    ASSERT_TRUE(sender.Send(text));
    ASSERT_EQ(ring->write_index - start, c.remains.size()) << c.size;
    for (size_t i = 0; i < c.remains.size(); ++i) {
      const ipc::ring_slot& slot = ring->slots[(start + i) % ipc::kRingSlots];
      EXPECT_EQ(slot.record.remain, c.remains[i]) << c.size << " slot " << i;
      EXPECT_EQ(slot.record.chunk, 0);
      EXPECT_EQ(slot.record.padding[0] | slot.record.padding[1] | slot.record.padding[2], 0);
      EXPECT_EQ(slot.commit, ~uint64_t(start + i));
    }
    EXPECT_EQ(receiver.Recv(), text) << c.size;
  }
}

TEST_F(ChannelTest, LongMessageTravelsInOneChunk) {
  Conn receiver("Chunky", ipc::kReceiver);
  Conn sender("Chunky", ipc::kSender);
  RingView ring("Chunky");
  const uint32_t start = ring->write_index;
  const std::string text = Pattern(3000, 'q');
  ASSERT_TRUE(sender.Send(text));
  EXPECT_EQ(ring->write_index - start, 1u);
  const ipc::ring_slot& slot = ring->slots[start % ipc::kRingSlots];
  EXPECT_EQ(slot.record.chunk, 1);
  EXPECT_EQ(slot.record.remain, 3000 - 64);
  ipc::buffer b = ipc::recv(receiver.h(), 0);
  ASSERT_EQ(b.size(), 3000u);
  EXPECT_EQ(b.view(), text);
  // Read in place: the buffer points into the chunk's shared memory.
  int32_t id = 0;
  std::memcpy(&id, slot.record.payload, sizeof(id));
  EXPECT_EQ(b.data(), ipc::find_storage(ipc::machine_pools(), id, 3000));
}

TEST_F(ChannelTest, ChunkSizeClasses) {
  EXPECT_EQ(ipc::chunk_size_of(65), 1024u);
  EXPECT_EQ(ipc::chunk_size_of(1016), 1024u);
  EXPECT_EQ(ipc::chunk_size_of(1017), 2048u);
  EXPECT_EQ(ipc::chunk_size_of(100000), 100352u);
}

TEST_F(ChannelTest, NewPoolHandsOutChunkZeroFirstAndAllThirtyTwo) {
  std::vector<int32_t> ids;
  for (int i = 0; i < 33; ++i) {
    ipc::storage s = ipc::acquire_storage(ipc::machine_pools(), 500, 1);
    if (!s.data) break;
    ids.push_back(s.id);
  }
  ASSERT_EQ(ids.size(), 32u);
  for (int32_t i = 0; i < 32; ++i) EXPECT_EQ(ids[i], i);
  for (int32_t id : ids) ipc::release_storage(ipc::machine_pools(), id, 500);
}

TEST_F(ChannelTest, ChunkReturnsOnlyAfterEveryReceiverLetsGo) {
  Conn a("Two", ipc::kReceiver);
  Conn b("Two", ipc::kReceiver);
  Conn sender("Two", ipc::kSender);
  ASSERT_TRUE(sender.Send(Pattern(2000, 'x')));
  auto free_chunks = [] {
    ipc::pool_facts facts[8];
    const size_t n = ipc::list_pools(ipc::machine_pools(), facts, 8);
    for (size_t i = 0; i < n; ++i)
      if (facts[i].chunk_size == 2048) return facts[i].free_chunks;
    return 0u;
  };
  {
    ipc::buffer from_a = ipc::recv(a.h(), 0);
    ipc::buffer from_b = ipc::recv(b.h(), 0);
    ASSERT_FALSE(from_a.empty());
    ASSERT_FALSE(from_b.empty());
    EXPECT_EQ(free_chunks(), 31u);
    from_a = ipc::buffer();
    EXPECT_EQ(free_chunks(), 31u);
  }
  EXPECT_EQ(free_chunks(), 32u);
}

TEST_F(ChannelTest, ThirtyThirdHeldMessageGoesInFragments) {
  Conn receiver("Held", ipc::kReceiver);
  Conn sender("Held", ipc::kSender);
  std::vector<ipc::buffer> held;
  for (int i = 0; i < 33; ++i) {
    ASSERT_TRUE(sender.Send(Pattern(700, char('a' + i))));
    held.push_back(ipc::recv(receiver.h(), 0));
    ASSERT_EQ(held.back().view(), Pattern(700, char('a' + i)));
  }
  RingView ring("Held");
  const ipc::ring_slot& last = ring->slots[(ring->write_index - 1) % ipc::kRingSlots];
  EXPECT_EQ(last.record.chunk, 0);  // the 33rd: fragments
}

TEST_F(ChannelTest, LateReceiverSeesOnlyLaterMessages) {
  Conn early("Late", ipc::kReceiver);
  Conn sender("Late", ipc::kSender);
  ASSERT_TRUE(sender.Send("before"));
  Conn late("Late", ipc::kReceiver);
  ASSERT_TRUE(sender.Send("after"));
  EXPECT_EQ(late.Recv(), "after");
  EXPECT_EQ(early.Recv(), "before");
  EXPECT_EQ(early.Recv(), "after");
}

// A sender held after taking its message's id (as one waiting for a chunk is) while
// a receiver joins: the message is written after the join, so the new receiver gets it too,
// whether it goes in one slot, one chunk or fragments.
TEST_F(ChannelTest, ReceiverThatJoinsWhileASenderHoldsItsIdGetsTheMessage) {
  struct Case {
    const char* channel;
    size_t size;
    bool exhaust_pool;  // no chunk to be had: fragments
    uint8_t chunk;      // what the first slot must say
    uint32_t slots;
  };
  const Case cases[] = {{"HeldSlot", 5, false, 0, 1},
                        {"HeldChunk", 300, false, 1, 1},
                        {"HeldFragments", 200, true, 0, 4}};
  for (const Case& c : cases) {
    std::optional<PoolExhauster> exhaust;
    if (c.exhaust_pool) exhaust.emplace(c.size);
    Conn early(c.channel, ipc::kReceiver);
    Conn sender(c.channel, ipc::kSender);
    RingView ring(c.channel);
    uint32_t msg_id = 0;
    ASSERT_TRUE(ipc::take_message_id(sender.h(), msg_id)) << c.channel;
    Conn late(c.channel, ipc::kReceiver);
    ASSERT_TRUE(late.ok());
    const uint32_t start = ring->write_index;
    const std::string text = Pattern(c.size, 'h');
    ASSERT_TRUE(ipc::send_message(sender.h(), msg_id, text.data(), text.size(), 0)) << c.channel;
    ASSERT_EQ(ring->write_index - start, c.slots) << c.channel;
    EXPECT_EQ(ring->slots[start % ipc::kRingSlots].record.chunk, c.chunk) << c.channel;
    EXPECT_EQ(late.Recv(), text) << c.channel;
    EXPECT_EQ(early.Recv(), text) << c.channel;
  }
}

// A peer that writes its records itself, as a sender of another make would: ids from the
// channel's counter, fragments of 64 bytes, and `pad` in the three bytes after the chunk flag,
// which such a sender may leave holding anything.
struct PadPeer {
  PadPeer(const std::string& channel, uint8_t pad)
      : conn(channel, ipc::kSender), ring(channel), pad(pad) {}
  uint32_t TakeId() {
    uint32_t id = 0;
    EXPECT_TRUE(ipc::take_message_id(conn.h(), id));
    return id;
  }
  ipc::msg_record Record(uint32_t id, const std::string& text, size_t offset) const {
    ipc::msg_record record{};
    record.conn_id = 0x5EED;
    record.msg_id = id;
    record.remain = int32_t(text.size() - offset) - 64;
    std::memset(record.padding, pad, sizeof(record.padding));
    std::memcpy(record.payload, text.data() + offset, std::min<size_t>(64, text.size() - offset));
    return record;
  }
  // Pushes the slots of `text` from byte `from` up to byte `to`.
  void Push(uint32_t id, const std::string& text, size_t from, size_t to) {
    for (size_t offset = from; offset < to; offset += 64)
      ASSERT_EQ(
          ipc::ring_push(*ring, Record(id, text, offset), false, nullptr, uint32_t(::getpid())),
          ipc::push_result::ok);
  }
  void Send(const std::string& text) { Push(TakeId(), text, 0, text.size()); }

  Conn conn;
  RingView ring;
  uint8_t pad;
};

// Receives until nothing more comes.
std::vector<std::string> Drain(Conn& receiver) {
  std::vector<std::string> got;
  while (std::optional<std::string> text = receiver.Recv()) got.push_back(*text);
  return got;
}

// Whatever a peer leaves in a record's padding, every message arrives whole and once: at a
// receiver connected all along, at one that joins while the peer holds a message's id (it
// gets that message), and at one that joins between two fragments (it skips only the rest of
// that message, never taking its tail for a message).
TEST_F(ChannelTest, PeerPaddingNeverChangesWhatArrives) {
  for (const uint8_t pad : {0, 1, 2, 165, 255}) {
    const std::string channel = "Pad" + std::to_string(pad);
    Conn early(channel, ipc::kReceiver);
    PadPeer peer(channel, pad);
    const std::string a = std::string(192, 'a') + "pppppppp-END";  // 204 bytes: 4 fragments
    const std::string b = std::string(205, 'b');
    const std::string c = std::string(130, 'c');
    peer.Send("short");
    peer.Send(a);

    const uint32_t held = peer.TakeId();   // b: id taken before the join, all written after
    const uint32_t begun = peer.TakeId();  // c: first fragment written before the join
    peer.Push(begun, c, 0, 64);
    Conn late(channel, ipc::kReceiver);
    peer.Push(begun, c, 64, c.size());
    peer.Push(held, b, 0, b.size());
    peer.Send(a);
    peer.Send("end");

    const std::vector<std::string> all = {"short", a, c, b, a, "end"};
    const std::vector<std::string> after = {b, a, "end"};
    EXPECT_EQ(Drain(early), all) << int(pad);
    EXPECT_EQ(Drain(late), after) << int(pad);
  }
}

// A sender that moved the write index before a receiver joined but read the receivers after
// it took its bit counts it in a slot before its cursor. The receiver takes itself out of that
// slot once it is written (and skips the rest of the message it starts), so a sender that may
// not wait finds the slot free a lap later instead of dropping the receiver.
TEST_F(ChannelTest, SlotBeingWrittenAtTheJoinDoesNotDropTheReceiver) {
  Conn early("Counted", ipc::kReceiver);
  PadPeer peer("Counted", 0);
  ipc::ring_t& ring = *peer.ring;
  // A push stopped between taking the slot and reading the receivers.
  const uint32_t w = ring.write_index;
  ipc::ring_slot& slot = ring.slots[w % ipc::kRingSlots];
  slot.commit = uint64_t(::getpid()) << 32 | w;
  ring.write_index = w + 1;
  Conn late("Counted", ipc::kReceiver);
  ASSERT_TRUE(late.ok());
  // It goes on, counting the late receiver too; the record is a first fragment.
  const std::string text(150, 'm');
  const uint32_t id = peer.TakeId();
  slot.read_state = (slot.read_state & 0x00FFFFFF00000000ull) + (1ull << 32) + ring.mask;
  slot.record = peer.Record(id, text, 0);
  slot.commit = ~uint64_t(w);
  peer.Push(id, text, 64, text.size());

  Conn sender("Counted", ipc::kSender);
  EXPECT_EQ(Drain(early), std::vector<std::string>{text});
  EXPECT_EQ(Drain(late), std::vector<std::string>{}) << "the rest of a message begun before";
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(sender.Send("m" + std::to_string(i))) << i;
    ASSERT_EQ(late.Recv(), "m" + std::to_string(i)) << i;
    ASSERT_EQ(early.Recv(), "m" + std::to_string(i)) << i;
  }
}

// Every object of the channel is named under the machine root, and so are the process's own
// records of them: after a change of root a process gets that root's pools and connection
// counter, not the first root's.
TEST_F(ChannelTest, EachMachineRootHasItsOwnPoolsAndConnectionIds) {
  {
    Conn receiver("Roots", ipc::kReceiver);
    Conn sender("Roots", ipc::kSender);
    ASSERT_TRUE(sender.Send(Pattern(3000, 'a')));
    EXPECT_EQ(receiver.Recv(), Pattern(3000, 'a'));
  }
  PoolExhauster first_root(500);
  ASSERT_EQ(first_root.ids.size(), 32u);

  test_support::TempDir other("ipc-shm-other");
  test_support::ScopedMachineRoot root(other.path());
  ipc::pool_facts facts[8];
  EXPECT_EQ(ipc::list_pools(ipc::machine_pools(), facts, 8), 0u) << "a new root has no pool";
  PoolExhauster second_root(500);
  EXPECT_EQ(second_root.ids.size(), 32u);
  EXPECT_EQ(second_root.ids.front(), 0);

  Conn receiver("Roots", ipc::kReceiver);  // connection id 0 of this root
  Conn sender("Roots", ipc::kSender);      // 1
  RingView ring("Roots");
  ASSERT_TRUE(sender.Send("hi"));
  EXPECT_EQ(ring->slots[(ring->write_index - 1) % ipc::kRingSlots].record.conn_id, 1u);
  EXPECT_EQ(receiver.Recv(), "hi");
}

TEST_F(ChannelTest, ThirtyThirdReceiverCannotJoin) {
  std::vector<std::unique_ptr<Conn>> receivers;
  for (int i = 0; i < 32; ++i) {
    receivers.push_back(std::make_unique<Conn>("Crowd", ipc::kReceiver));
    ASSERT_TRUE(receivers.back()->ok()) << i;
  }
  Conn extra("Crowd", ipc::kReceiver);
  EXPECT_FALSE(extra.ok());
  receivers.pop_back();
  EXPECT_TRUE(ipc::connect(extra.h(), "Crowd", true, ipc::kReceiver));
}

// Only what this connection sent is skipped: another connection of the same process, and
// the same connection's earlier life as a receiver, are not "self".
TEST_F(ChannelTest, SkipsOnlyWhatThisConnectionSent) {
  Conn both("Self", ipc::kReceiver);
  Conn other("Self", ipc::kReceiver);
  ASSERT_TRUE(both.Send("mine"));  // a receiver handle may send too
  Conn sender("Self", ipc::kSender);
  ASSERT_TRUE(sender.Send("theirs"));
  EXPECT_EQ(both.Recv(), "theirs");
  EXPECT_EQ(other.Recv(), "mine");
  EXPECT_EQ(other.Recv(), "theirs");

  // A peer whose connection id equals ours (another process with its own counter) is not us.
  RingView ring("Self");
  const uint32_t mine = ring->slots[(ring->write_index - 2) % ipc::kRingSlots].record.conn_id;
  ASSERT_TRUE(sender.Send("same id"));
  ring->slots[(ring->write_index - 1) % ipc::kRingSlots].record.conn_id = mine;
  EXPECT_EQ(both.Recv(), "same id");
}

TEST_F(ChannelTest, RecvOnSenderReturnsAtOnce) {
  Conn sender("Lonely", ipc::kSender);
  EXPECT_TRUE(ipc::recv(sender.h(), 0xFFFFFFFF).empty());
}

// A full ring and a sender that may not wait: the receiver that read nothing is dropped, the
// others get everything, and the dropped one receives again what is sent after it came back.
TEST_F(ChannelTest, ForcePushDropsTheStalledReceiverWhichThenComesBack) {
  Conn stalled("Full", ipc::kReceiver);
  Conn reader("Full", ipc::kReceiver);
  Conn sender("Full", ipc::kSender);
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(sender.Send("m" + std::to_string(i))) << i;
    EXPECT_EQ(reader.Recv(), "m" + std::to_string(i));
  }
  {
    ipc::channel_facts facts;
    ASSERT_TRUE(ipc::inspect_channel("Full", true, facts));
    EXPECT_EQ(__builtin_popcount(facts.mask), 1);  // only the reader is left
  }
  // Coming back: the old messages are gone, new ones arrive.
  EXPECT_EQ(stalled.Recv(), std::nullopt);
  ASSERT_TRUE(sender.Send("fresh"));
  EXPECT_EQ(stalled.Recv(), "fresh");
  EXPECT_EQ(reader.Recv(), "fresh");
}

// A receiver that leaves takes its marks out of unread messages: their chunks go back.
TEST_F(ChannelTest, LeavingReceiverFreesTheChunksItNeverRead) {
  Conn reader("Leave", ipc::kReceiver);
  Conn sender("Leave", ipc::kSender);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(sender.Send(Pattern(3000, 'k')));
  ipc::disconnect(reader.h());
  ipc::pool_facts facts[8];
  const size_t n = ipc::list_pools(ipc::machine_pools(), facts, 8);
  bool seen = false;
  for (size_t i = 0; i < n; ++i) {
    if (facts[i].chunk_size != ipc::chunk_size_of(3000)) continue;
    seen = true;
    EXPECT_EQ(facts[i].free_chunks, 32u);
  }
  EXPECT_TRUE(seen);
  RingView ring("Leave");
  EXPECT_EQ(ring->mask, 0u);
}

TEST_F(ChannelTest, QuitWakesABlockedReceiveAtOnce) {
  Conn receiver("Quit", ipc::kReceiver);
  std::atomic<bool> returned{false};
  std::thread t([&] {
    ipc::buffer b = ipc::recv(receiver.h(), 0xFFFFFFFF);
    EXPECT_TRUE(b.empty());
    returned = true;
  });
  while (!returned) {
    ipc::quit_recv(receiver.h());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  t.join();
  // Sticky until the next connect.
  EXPECT_TRUE(ipc::recv(receiver.h(), 0xFFFFFFFF).empty());
  ASSERT_TRUE(ipc::connect(receiver.h(), "Quit", true, ipc::kReceiver));
  Conn sender("Quit", ipc::kSender);
  ASSERT_TRUE(sender.Send("after quit"));
  EXPECT_EQ(receiver.Recv(1000), "after quit");
}

TEST_F(ChannelTest, BlockedReceiveWakesForAMessage) {
  Conn receiver("Wake", ipc::kReceiver);
  std::optional<std::string> got;
  std::thread t([&] { got = receiver.Recv(0xFFFFFFFF); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it block
  Conn sender("Wake", ipc::kSender);
  ASSERT_TRUE(sender.Send(Pattern(300, 'w')));
  t.join();
  EXPECT_EQ(got, Pattern(300, 'w'));
}

// The 32-bit write index wraps: slots, commit words and read marks go on across 2^32.
TEST_F(ChannelTest, WriteIndexWrapsAround) {
  Conn receiver("Wrap", ipc::kReceiver);
  {
    RingView ring("Wrap");
    ring->write_index = 0xFFFFFFF0u;
  }
  ipc::connect(receiver.h(), "Wrap", true, ipc::kSender);
  ASSERT_TRUE(ipc::connect(receiver.h(), "Wrap", true, ipc::kReceiver));
  Conn sender("Wrap", ipc::kSender);
  for (int lap = 0; lap < 3; ++lap) {
    for (int i = 0; i < 200; ++i) {
      const std::string text = Pattern(size_t(1 + (i % 150)), char(i));
      ASSERT_TRUE(sender.Send(text));
      ASSERT_EQ(receiver.Recv(), text) << lap << " " << i;
    }
  }
  RingView ring("Wrap");
  EXPECT_LT(ring->write_index, 0x10000000u);
}

// Ids and lengths read from shared memory are checked: a slot naming a chunk that does not
// exist, or with a broken length, is skipped and the next message still arrives.
TEST_F(ChannelTest, BrokenRecordsAreSkipped) {
  Conn receiver("Broken", ipc::kReceiver);
  Conn sender("Broken", ipc::kSender);
  RingView ring("Broken");
  struct Damage {
    int32_t chunk_id;
    int32_t remain;
  };
  for (Damage d : {Damage{77, 1000}, Damage{-3, 1000}, Damage{0, -100}, Damage{0, INT32_MAX}}) {
    ASSERT_TRUE(sender.Send(Pattern(2000, 'b')));
    ipc::ring_slot& slot = ring->slots[(ring->write_index - 1) % ipc::kRingSlots];
    std::memcpy(slot.record.payload, &d.chunk_id, sizeof(d.chunk_id));
    slot.record.remain = d.remain;
    ASSERT_TRUE(sender.Send("next"));
    EXPECT_EQ(receiver.Recv(), "next") << d.chunk_id << " " << d.remain;
  }
}

TEST_F(ChannelTest, SmallerSharedMemoryIsRefused) {
  shm::handle small;
  ASSERT_TRUE(small.acquire("__QU_CONN__64__8__Small", 4096, true, shm::kCreateOrOpen));
  Conn receiver("Small", ipc::kReceiver);
  EXPECT_FALSE(receiver.ok());
}

// A pool that does not fit in memory is refused when it is made, never touched half-made.
TEST_F(ChannelTest, PoolTooLargeForMemoryGivesNoChunk) {
  ipc::storage s = ipc::acquire_storage(ipc::machine_pools(), size_t(1) << 40, 1);
  EXPECT_EQ(s.data, nullptr);
}

}  // namespace
