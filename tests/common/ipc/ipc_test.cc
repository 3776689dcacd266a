// The IPC message layer above its channel: what Send hands to the transport and when it sends
// nothing.
#include "common/ipc/ipc.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/support/ipc_recorder/ipc_recorder.h"

namespace {

using nlohmann::json;

constexpr int32_t kOwnClientId = 10008;

class IpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_.own_client_id_ = kOwnClientId;
    manager_.stop_.store(false);
  }
  void TearDown() override { manager_.stop_.store(false); }

  ipc::IpcManager& manager_ = ipc::IpcManager::Instance();
};

// A channel that takes every packet.
class AcceptingTransport : public ipc::Transport {
 public:
  bool Send(const ipc::IpcPacket&, bool) override { return true; }
};

TEST_F(IpcTest, Send_HandsThePacketAndItsChannelToTheTransport) {
  test_support::IpcRecorder recorder;
  const auto packet = ipc::MakePacket(10001, 10003, {{"content", "mirolan://a"}}, true);
  EXPECT_FALSE(ipc::Send(packet, true)) << "the recorder delivers nothing";
  EXPECT_FALSE(ipc::Send(packet, false));

  const std::vector<test_support::SentPacket> sent = recorder.Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].global);
  EXPECT_FALSE(sent[1].global);
  for (const test_support::SentPacket& one : sent) {
    EXPECT_EQ(one.packet.from, kOwnClientId);
    EXPECT_EQ(one.packet.to, 10001);
    EXPECT_EQ(one.packet.msg_id, 10003);
    EXPECT_EQ(one.packet.data, json({{"content", "mirolan://a"}}));
    EXPECT_EQ(one.packet.handle_self_ipc, true);
    EXPECT_EQ(one.packet.unique_id, packet->unique_id);
  }
}

TEST_F(IpcTest, Send_AnswersWhatTheTransportAnswers) {
  const auto previous = manager_.SetTransport(std::make_shared<AcceptingTransport>());
  EXPECT_TRUE(ipc::Send(ipc::MakePacket(10001, 10003, json::object(), true), true));
  EXPECT_FALSE(ipc::Send(nullptr, true));
  manager_.SetTransport(previous);
}

TEST_F(IpcTest, Send_AfterTheStopSendsNothing) {
  test_support::IpcRecorder recorder;
  manager_.stop_.store(true);
  EXPECT_FALSE(ipc::Send(ipc::MakePacket(20001, 80001, json::object(), false), true));
  EXPECT_TRUE(recorder.Sent().empty());
}

TEST_F(IpcTest, DefaultTransport_DeliversNothing) {
  const auto previous = manager_.SetTransport(nullptr);
  EXPECT_FALSE(ipc::Send(ipc::MakePacket(10001, 10003, json::object(), true), true));
  manager_.SetTransport(previous);
}

TEST_F(IpcTest, RecorderPutsThePreviousTransportBack) {
  const auto accepting = std::make_shared<AcceptingTransport>();
  const auto previous = manager_.SetTransport(accepting);
  {
    test_support::IpcRecorder recorder;
    EXPECT_NE(manager_.transport(), accepting);
  }
  EXPECT_EQ(manager_.transport(), accepting);
  manager_.SetTransport(previous);
}

}  // namespace
