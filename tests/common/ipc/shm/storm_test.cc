// A minute of everything at once on one channel: our senders that never wait (force pushes,
// drops) send messages of random sizes; a receiver of another make (independent_peer.h) gives
// their chunks back early, twice, or both; our receivers come and go, and stall so that they
// are dropped; sweeps and dumps (the real mirolan-ipc among them) run all along. Nothing
// arrives damaged, doubled or out of order, every gap in what a receiver gets is a drop it was
// told of, and at the end every pool has its 32 chunks free.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/ipc/shm/admin.h"
#include "common/ipc/shm/channel.h"
#include "common/ipc/shm/chunk_pool.h"
#include "tests/common/ipc/shm/independent_peer.h"
#include "tests/common/ipc/shm/peer_test_support.h"
#include "tests/common/ipc/shm/shm_test_support.h"
#include "tests/common/ipc/shm/stress_message.h"
#include "tests/support/test_util/captured_run.h"

namespace {

using namespace std::chrono_literals;
using peer_test::IndependentPeer;
using shm_test::ChannelTest;

constexpr const char* kChannel = "Storm";
constexpr uint32_t kSenders = 2;
constexpr size_t kMaxSize = 20000;  // up to 20 pools of chunks, and fragments

std::chrono::seconds StormLength() {
  const char* seconds = std::getenv("MIROLAN_IPC_STORM_SECONDS");
  return std::chrono::seconds(seconds ? std::atoi(seconds) : 60);
}

// What one receiver got, message by message: each must be whole and the next of its sender,
// or a later one once a drop was reported since that sender's last message.
class Checker {
 public:
  // `tails`: after each join, the first message of a sender may be the tail of one begun
  // before (a receiver built to the shared layout cannot tell a fragment from a first one).
  Checker(std::string who, bool tails) : who_(std::move(who)), tails_(tails) {}
  // A new place: whatever comes first from each sender is where this receiver starts.
  void Joined() {
    last_.assign(kSenders, -1);
    first_.assign(kSenders, true);
  }
  void Dropped(uint64_t drops) { drops_ += drops; }
  void Got(std::string_view bytes) {
    ++got_;
    if (bytes.empty()) return Fault("an empty message");
    const uint32_t sender = uint8_t(bytes[0]);
    const bool first = sender < kSenders && first_[sender];
    if (sender < kSenders) first_[sender] = false;
    if (Check(bytes) || (tails_ && first)) return;
    Fault(what_);
  }
  uint64_t got() const { return got_; }
  uint64_t drops() const { return drops_; }
  const std::string& fault() const { return fault_; }

 private:
  // The message is whole and in its place; else false, with what_ saying why.
  bool Check(std::string_view bytes) {
    const uint32_t sender = uint8_t(bytes[0]);
    if (sender >= kSenders)
      return Says("a message from sender " + std::to_string(sender) + " of " +
                  std::to_string(bytes.size()) + " bytes");
    const size_t max = kMaxSize;
    const bool gap_allowed = last_[sender] < 0 || drops_ != drops_at_[sender];
    if (bytes.size() < 12) {
      // A short message names no sequence: the next one, or after a gap one of the next ones
      // (which of them cannot always be told: the place stays as it was).
      const int64_t to = gap_allowed ? last_[sender] + 100000 : last_[sender] + 1;
      for (int64_t s = last_[sender] + 1; s <= to; ++s) {
        if (shm_test::MessageSize(sender, uint32_t(s), max) != bytes.size() ||
            bytes != shm_test::MakeMessage(sender, uint32_t(s), max))
          continue;
        if (!gap_allowed) {
          last_[sender] = s;
          drops_at_[sender] = drops_;
        }
        return true;
      }
      return Says("a short message of sender " + std::to_string(sender) +
                  " that is none of its next ones");
    }
    uint32_t seq = 0;
    std::memcpy(&seq, bytes.data() + 1, 4);
    if (seq <= last_[sender] || (!gap_allowed && seq != last_[sender] + 1)) {
      return Says("sender " + std::to_string(sender) + " sequence " + std::to_string(seq) +
                  " after " + std::to_string(last_[sender]) + ", drops " +
                  std::to_string(drops_));
    }
    if (bytes != shm_test::MakeMessage(sender, seq, max))
      return Says("sender " + std::to_string(sender) + " sequence " + std::to_string(seq) +
                  " damaged");
    last_[sender] = seq;
    drops_at_[sender] = drops_;
    return true;
  }
  bool Says(std::string what) {
    what_ = std::move(what);
    return false;
  }
  void Fault(const std::string& what) {
    if (fault_.empty()) fault_ = who_ + ": " + what;
  }
  std::string who_;
  bool tails_;
  std::vector<int64_t> last_ = std::vector<int64_t>(kSenders, -1);
  std::vector<bool> first_ = std::vector<bool>(kSenders, true);
  std::vector<uint64_t> drops_at_ = std::vector<uint64_t>(kSenders, 0);
  uint64_t got_ = 0, drops_ = 0;
  std::string what_, fault_;
};

TEST_F(ChannelTest, StormOfReleasesDropsRejoinsAndSweepsLosesAndDamagesNothing) {
  const auto until = std::chrono::steady_clock::now() + StormLength();
  auto running = [&] { return std::chrono::steady_clock::now() < until; };
  std::atomic<bool> senders_done{false};
  std::mutex faults_mutex;
  std::vector<std::string> faults;
  auto report = [&](const Checker& checker) {
    if (checker.fault().empty()) return;
    std::lock_guard lock(faults_mutex);
    faults.push_back(checker.fault());
  };
  std::atomic<uint64_t> sent{0}, failed{0}, dropped_by_ours{0}, early{0}, twice{0};
  std::atomic<uint64_t> our_joins{0}, our_drops{0}, our_got{0}, peer_got{0}, peer_drops{0};
  std::atomic<uint64_t> sweeps{0};

  // Held all along, so the channel and its pools outlive each receiver that comes and goes.
  IndependentPeer peer_receiver(kChannel, peer_test::Random(81));
  ASSERT_TRUE(peer_receiver.Join());

  std::vector<std::thread> threads;
  // Our senders: never wait, so a full ring drops whoever has not read its oldest slot.
  for (uint32_t sender = 0; sender < kSenders; ++sender) {
    threads.emplace_back([&, sender] {
      shm_test::Conn conn(kChannel, ipc::kSender);
      std::mt19937 random(sender);
      for (uint32_t seq = 0; running(); ++seq) {
        const std::string m = shm_test::MakeMessage(sender, seq, kMaxSize);
        ipc::send_report what;
        if (ipc::send(conn.h(), m.data(), m.size(), 0, &what)) {
          ++sent;
        } else {
          ++failed;  // nobody was connected
        }
        dropped_by_ours += uint64_t(__builtin_popcount(what.dropped));
        std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 600));
      }
    });
  }
  // The receiver of another make, which gives chunks back early, twice, or both.
  std::thread peer_reading([&] {
    Checker checker("peer receiver", true);
    checker.Joined();
    std::mt19937 random(83);
    uint32_t drops_seen = 0;
    // Until the senders are done and nothing more comes: what it leaves unread keeps its bit.
    for (;;) {
      const bool last_round = senders_done.load();
      IndependentPeer::Held held;
      bool in_chunk = false;
      std::optional<std::string> m = peer_receiver.Recv(last_round ? 500 : 100, &in_chunk, &held);
      if (peer_receiver.drops() != drops_seen) {
        checker.Dropped(peer_receiver.drops() - drops_seen);
        checker.Joined();
        drops_seen = peer_receiver.drops();
      }
      if (!m && last_round) break;
      if (!m) continue;
      checker.Got(*m);
      ++peer_got;
      if (!in_chunk) continue;
      switch (random() % 4) {
        case 0:  // early, while the message is still its own
          peer_receiver.ReleaseAtOnce(held.size, held.id);
          peer_receiver.LetGo(held);
          ++early;
          break;
        case 1:
          peer_receiver.LetGo(held);
          peer_receiver.LetGo(held);
          ++twice;
          break;
        case 2:
          peer_receiver.ReleaseAtOnce(held.size, held.id);
          peer_receiver.LetGo(held);
          peer_receiver.LetGo(held);
          ++early;
          ++twice;
          break;
        default:
          peer_receiver.LetGo(held);
      }
    }
    peer_drops = drops_seen;
    report(checker);
  });
  // Our receivers: each takes a place, reads for a while (stalling now and then, long enough
  // to be dropped), leaves, and comes back.
  for (uint32_t r = 0; r < 3; ++r) {
    threads.emplace_back([&, r] {
      std::mt19937 random(100 + r);
      Checker checker("our receiver " + std::to_string(r), false);
      while (running()) {
        shm_test::Conn conn(kChannel, ipc::kReceiver);
        if (!conn.ok()) continue;
        ++our_joins;
        checker.Joined();
        const auto leave_at = std::chrono::steady_clock::now() + 200ms + (random() % 3000) * 1ms;
        while (running() && std::chrono::steady_clock::now() < leave_at) {
          ipc::recv_report what;
          ipc::buffer b = ipc::recv(conn.h(), 100, &what);
          checker.Dropped(what.drops);
          our_drops += what.drops;
          if (!b.empty()) {
            checker.Got(b.view());
            ++our_got;
          }
          if (random() % 500 == 0) std::this_thread::sleep_for(100ms + (random() % 300) * 1ms);
        }
        std::this_thread::sleep_for((random() % 200) * 1ms);
      }
      report(checker);
    });
  }
  // Sweeps here and in other processes (mirolan-ipc), and dumps, all along.
  threads.emplace_back([&] {
    for (uint32_t i = 0; running(); ++i) {
      ipc::sweep_channel(kChannel, true);
      ipc::sweep_pools(ipc::machine_pools(), 0, 0);
      ++sweeps;
      if (i % 20 == 10) {
        const auto run = test_support::RunCaptured(
            {MIROLAN_IPC_BIN, i % 40 == 10 ? "sweep" : "dump", kChannel}, dir_.path());
        if (run.status != 0) {
          std::lock_guard lock(faults_mutex);
          faults.push_back("mirolan-ipc exit " + std::to_string(run.status) + ": " + run.err);
        }
      }
      std::this_thread::sleep_for(100ms);
    }
  });
  for (std::thread& t : threads) t.join();
  senders_done = true;
  peer_reading.join();
  peer_receiver.Leave();

  std::printf("storm: %llu sent (%llu to nobody), %llu receivers dropped by our sends; "
              "peer receiver: %llu got, %llu drops, %llu early and %llu double releases; "
              "ours: %llu places taken, %llu got, %llu drops; %llu sweeps\n",
              (unsigned long long)sent, (unsigned long long)failed,
              (unsigned long long)dropped_by_ours, (unsigned long long)peer_got,
              (unsigned long long)peer_drops, (unsigned long long)early,
              (unsigned long long)twice, (unsigned long long)our_joins,
              (unsigned long long)our_got, (unsigned long long)our_drops,
              (unsigned long long)sweeps);
  for (const std::string& fault : faults) ADD_FAILURE() << fault;
  EXPECT_GT(early.load(), 0u);
  EXPECT_GT(twice.load(), 0u);
  EXPECT_GT(our_drops.load(), 0u) << "the stalls should have dropped our receivers";

  ipc::channel_facts facts;
  ASSERT_TRUE(ipc::inspect_channel(kChannel, true, facts));
  EXPECT_EQ(facts.mask, 0u) << "a receiver place left behind";
  EXPECT_EQ(facts.unread_slots, 0u);
  // Every pool has its 32 chunks free and listed once, as our side's look finds it after a
  // sweep. A chunk the peer's releases cut off where our record could not tell it from one the
  // peer's sender had taken stays loose (no reader, on no list) until looks of ours have found
  // it so for kLooseGraceMs; the sweep after that lists it again.
  ipc::pool_facts pools[64];
  size_t n = ipc::list_pools(ipc::machine_pools(), pools, 64);
  uint32_t loose = 0;
  for (size_t i = 0; i < n; ++i) loose += pools[i].no_reader - pools[i].free_chunks;
  std::this_thread::sleep_for(std::chrono::milliseconds(ipc::kLooseGraceMs + 100));
  const size_t relisted = ipc::sweep_pools(ipc::machine_pools(), 0, 0);
  std::printf("storm end: %u chunks loose in %zu pools, %zu given back by the sweep after the "
              "grace\n", loose, n, relisted);
  n = ipc::list_pools(ipc::machine_pools(), pools, 64);
  EXPECT_GT(n, 1u);
  for (size_t i = 0; i < n; ++i) {
    EXPECT_EQ(pools[i].free_chunks, ipc::kPoolChunks) << "pool " << pools[i].chunk_size;
    EXPECT_EQ(pools[i].no_reader, ipc::kPoolChunks) << "pool " << pools[i].chunk_size;
    const std::vector<int> list = peer_receiver.FreeList(pools[i].chunk_size - 8);
    EXPECT_EQ(list.size(), ipc::kPoolChunks) << "pool " << pools[i].chunk_size;
  }
}

}  // namespace
