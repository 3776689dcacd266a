// A receiver of ours (the real mirolan-ipc listen) that a force push drops while it is stopped,
// and whose bit a newer receiver takes meanwhile: a peer of another make (independent_peer.h),
// which notes nothing, or one of ours. Once it goes on, ours learns that it was dropped, takes a
// bit of its own and never reads with, nor clears, the newer receiver's.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "common/ipc/shm/channel.h"
#include "tests/common/ipc/shm/independent_peer.h"
#include "tests/common/ipc/shm/peer_test_support.h"
#include "tests/common/ipc/shm/shm_test_support.h"
#include "tests/support/child_process/child_process.h"

namespace {

using namespace std::chrono_literals;
using peer_test::BitOf;
using peer_test::Eventually;
using peer_test::IndependentPeer;
using peer_test::MaskOf;
using peer_test::Random;
using peer_test::Same;
using shm_test::ChannelTest;
using shm_test::Conn;

std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The newer receiver: a peer of another make, or one of ours.
class Newer {
 public:
  Newer(const std::string& channel, bool peer) {
    if (peer) {
      peer_ = std::make_unique<IndependentPeer>(channel, Random(71));
      peer_->Join();
    } else {
      ours_ = std::make_unique<Conn>(channel, ipc::kReceiver);
    }
  }
  std::optional<std::string> Recv() {
    if (peer_) return peer_->Recv(5000);
    return ours_->Recv(5000);
  }

 private:
  std::unique_ptr<IndependentPeer> peer_;
  std::unique_ptr<Conn> ours_;
};

// Five runs of the stop/resume sequence for each newer receiver. The force push that drops
// ours comes from a sender of another make (which leaves our note on the bit as it was) or from
// ours (which clears it); ours then reads on, or ends without reading another message.
TEST_F(ChannelTest, DroppedReceiverNeverSharesOrClearsTheBitANewerReceiverTook) {
  struct Case {
    const char* name;
    bool peer;  // the newer receiver is of another make
  };
  for (const Case& c : {Case{"Peer", true}, Case{"Ours", false}}) {
    for (int run = 0; run < 5; ++run) {
      const bool peer_drops = run % 2 == 0;
      const bool reads_on = run != 1 && run != 2;
      SCOPED_TRACE(std::string(c.name) + " run " + std::to_string(run) +
                   (peer_drops ? ", another make drops" : ", ours drops") +
                   (reads_on ? ", reads on" : ", ends at once"));
      const std::string channel = std::string("Stop") + c.name + std::to_string(run);
      // Held all along, so that the channel outlives each receiver.
      IndependentPeer peer_sender(channel, Random(72));
      Conn our_sender(channel, ipc::kSender);
      ASSERT_TRUE(peer_sender.ok());

      test_support::ChildProcess listener;
      const std::filesystem::path err = dir_.path() / (channel + ".err");
      const uint32_t bit = peer_test::StartListener(listener, MIROLAN_IPC_BIN, channel, err);
      ASSERT_NE(bit, 0u);
      ASSERT_EQ(kill(listener.pid(), SIGSTOP), 0);
      // 256 messages fill the ring; the next one drops the stopped receiver and, with nobody
      // left, goes nowhere.
      for (int i = 0; i < 256; ++i) {
        const std::string fill = "fill " + std::to_string(i);
        ASSERT_TRUE(peer_drops ? peer_sender.Send(fill, 0) : our_sender.Send(fill)) << i;
      }
      EXPECT_FALSE(peer_drops ? peer_sender.Send("drop", 0) : our_sender.Send("drop"));
      ASSERT_EQ(MaskOf(channel), 0u);
      Newer newer(channel, c.peer);
      ASSERT_EQ(MaskOf(channel), bit) << "the newer receiver takes the freed bit";

      if (reads_on) {
        ASSERT_EQ(kill(listener.pid(), SIGCONT), 0);
        // It learns that it was dropped, says so, and takes a place of its own.
        EXPECT_TRUE(Eventually([&] {
          return FileText(err).find("mirolan-ipc: dropped from " + channel) != std::string::npos;
        })) << FileText(err);
        uint32_t own = 0;
        EXPECT_TRUE(Eventually([&] { return (own = BitOf(channel, uint32_t(listener.pid()))); }));
        EXPECT_NE(own, bit);
        EXPECT_EQ(MaskOf(channel), bit | own);
      } else {
        ASSERT_EQ(kill(listener.pid(), SIGTERM), 0);
        ASSERT_EQ(kill(listener.pid(), SIGCONT), 0);
        listener.Stop();
      }
      for (int i = 0; i < 6; ++i) ASSERT_TRUE(our_sender.Send("after " + std::to_string(i))) << i;
      int got = 0;
      for (int i = 0; i < 6; ++i) got += Same(newer.Recv(), "after " + std::to_string(i)) ? 1 : 0;
      EXPECT_EQ(got, 6) << "of 6 messages to the newer receiver";
      if (reads_on) {
        for (int i = 0; i < 6; ++i)
          EXPECT_EQ(listener.ReadLine(30s), "after " + std::to_string(i)) << i;
        listener.Stop();  // leaves: its own bit goes, the newer receiver's stays
      }
      EXPECT_EQ(MaskOf(channel), bit);
      ASSERT_TRUE(peer_sender.Send("last", 0));
      EXPECT_TRUE(Same(newer.Recv(), "last"));
    }
  }
}

}  // namespace
