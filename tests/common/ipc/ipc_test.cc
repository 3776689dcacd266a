// The IPC message layer above its channel: what Send hands to the transport, when it sends
// nothing, and the handler threads that Dispatch starts and JoinHandlers ends.
#include "common/ipc/ipc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <thread>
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

  static std::shared_ptr<ipc::IpcPacket> ToUs(int32_t msg_id) {
    auto packet = std::make_shared<ipc::IpcPacket>();
    packet->to = kOwnClientId;
    packet->msg_id = msg_id;
    packet->to_process_id = 0;  // as every received packet has
    return packet;
  }

  // Registers `work` for `msg_id` in the test's table.
  bool Handle(int32_t msg_id, std::function<void(std::shared_ptr<ipc::IpcPacket>)> work) {
    return handlers_.Register({msg_id, [work = std::move(work)](auto packet) {
                                 work(std::move(packet));
                                 return true;
                               }});
  }

  // Registers a handler for `msg_id` that counts the messages it handled.
  void CountHandled(int32_t msg_id) {
    Handle(msg_id, [this](auto) { ++handled_; });
  }

  ipc::IpcManager& manager_ = ipc::IpcManager::Instance();
  std::atomic<int> handled_{0};  // outlives the handler threads: handlers_ joins them first
  // A table of the test's own: registrations in the manager's table stay for the process.
  ipc::IpcMsgHandler handlers_;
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

TEST_F(IpcTest, Register_SecondHandlerForANumberKeepsTheFirst) {
  auto calls = std::make_shared<std::vector<int>>();
  EXPECT_TRUE(Handle(50002, [calls](auto) { calls->push_back(1); }));
  EXPECT_FALSE(Handle(50002, [calls](auto) { calls->push_back(2); }));
  handlers_.Dispatch(ToUs(50002));
  handlers_.JoinHandlers();
  EXPECT_EQ(*calls, std::vector<int>{1});
}

TEST_F(IpcTest, Dispatch_RunsTheHandlerOnAThreadOfItsOwnThatJoinHandlersWaitsFor) {
  struct Seen {
    std::promise<void> release;
    std::thread::id thread;
    std::shared_ptr<ipc::IpcPacket> packet;
    std::atomic<bool> done{false};
  };
  auto seen = std::make_shared<Seen>();
  std::shared_future<void> released = seen->release.get_future().share();
  Handle(50002, [seen, released](std::shared_ptr<ipc::IpcPacket> packet) {
    seen->thread = std::this_thread::get_id();
    seen->packet = std::move(packet);
    released.wait();
    seen->done.store(true);
  });
  const auto packet = ToUs(50002);
  handlers_.Dispatch(packet);
  EXPECT_FALSE(seen->done.load()) << "the handler waits for the test, not the test for it";

  seen->release.set_value();
  handlers_.JoinHandlers();
  EXPECT_TRUE(seen->done.load());
  EXPECT_NE(seen->thread, std::this_thread::get_id());
  EXPECT_EQ(seen->packet, packet);
}

// Each message has a thread of its own: two handlers that each wait for the other both end.
TEST_F(IpcTest, Dispatch_HandlersOfTwoMessagesRunTogether) {
  auto both = std::make_shared<std::latch>(2);
  Handle(50002, [this, both](auto) {
    both->arrive_and_wait();
    ++handled_;
  });
  handlers_.Dispatch(ToUs(50002));
  handlers_.Dispatch(ToUs(50002));
  handlers_.JoinHandlers();
  EXPECT_EQ(handled_.load(), 2);
}

TEST_F(IpcTest, Dispatch_DropsWhatIsNotForAHandler) {
  CountHandled(50002);
  auto other_client = ToUs(50002);
  other_client->to = 10001;
  handlers_.Dispatch(other_client);
  handlers_.Dispatch(ToUs(50001));  // no handler
  handlers_.Dispatch(nullptr);
  manager_.stop_.store(true);
  handlers_.Dispatch(ToUs(50002));  // stopped
  handlers_.JoinHandlers();
  EXPECT_EQ(handled_.load(), 0);

  manager_.stop_.store(false);
  handlers_.Dispatch(ToUs(50002));
  handlers_.JoinHandlers();
  EXPECT_EQ(handled_.load(), 1);
}

TEST_F(IpcTest, Dispatch_OnlyTheNamedSenderReachesARestrictedHandler) {
  handlers_.Register({50001, [this](auto) {
                        ++handled_;
                        return true;
                      },
                      10001});
  for (const int32_t from : {0, 20001, 10008, 10001}) {
    auto packet = ToUs(50001);
    packet->from = from;
    handlers_.Dispatch(packet);
  }
  handlers_.JoinHandlers();
  EXPECT_EQ(handled_.load(), 1);
}

// A query goes to its responder and never to the handler of its message number; the answer is
// bare JSON with a zero byte on the channel the query names, in the namespace its uac says.
TEST_F(IpcTest, Dispatch_QueryIsAnsweredOnItsResponseChannel) {
  test_support::IpcRecorder recorder;
  CountHandled(50002);
  manager_.query_responser_->Register(
      {7001, [](const json& data) { return json{{"echo", data}, {"ok", true}}; }});
  struct Case {
    const char* channel;
    json data;
    std::optional<bool> uac;
    bool answered;
    bool global;
  };
  const Case cases[] = {
      {"Answers", {{"query_id", 7001}, {"data", {{"x", 1}}}}, false, true, false},
      {"Answers2", {{"query_id", 7001}, {"data", 2}}, std::nullopt, true, true},
      {"Answers3", {{"query_id", 7001}, {"data", 3}}, true, true, true},
      {"Answers", {{"query_id", 7002}, {"data", 1}}, false, false, false},   // no responder
      {"Answers", {{"code", 3}}, false, false, false},                       // no query
      {"../../etc/x", {{"query_id", 7001}, {"data", 1}}, false, false, false},  // unsafe name
  };
  for (const Case& c : cases) {
    auto packet = ToUs(50002);
    packet->response_channel = c.channel;
    packet->data = c.data;
    packet->uac = c.uac;
    handlers_.Dispatch(packet);
  }
  manager_.query_responser_->JoinResponders();
  handlers_.JoinHandlers();
  EXPECT_EQ(handled_.load(), 0) << "a query never reaches a message handler";
  std::vector<test_support::SentBytes> answers = recorder.SentBytesTo();
  std::sort(answers.begin(), answers.end(),
            [](const auto& a, const auto& b) { return a.channel < b.channel; });
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].channel, "Answers");
  EXPECT_EQ(answers[0].bytes, std::string(R"({"echo":{"x":1},"ok":true})") + '\0');
  EXPECT_FALSE(answers[0].global);
  EXPECT_EQ(answers[1].channel, "Answers2");
  EXPECT_TRUE(answers[1].global) << "an absent uac answers on the global channel";
  EXPECT_TRUE(answers[2].global);

  // Nothing is answered once the layer is stopped.
  manager_.stop_.store(true);
  auto late = ToUs(1);
  late->response_channel = "Late";
  late->data = {{"query_id", 7001}, {"data", 1}};
  handlers_.Dispatch(late);
  manager_.query_responser_->JoinResponders();
  EXPECT_EQ(recorder.SentBytesTo().size(), 3u);
}

// Many short messages: finished handler threads are joined as new ones start, none is lost.
TEST_F(IpcTest, Dispatch_ManyMessagesAreEachHandledOnce) {
  CountHandled(50002);
  for (int i = 0; i < 200; ++i) handlers_.Dispatch(ToUs(50002));
  handlers_.JoinHandlers();
  EXPECT_EQ(handled_.load(), 200);
}

}  // namespace
