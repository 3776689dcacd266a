// The message layer over the real shared-memory channel, in a machine root of the test's own:
// a packet sent with ipc::Send reaches the receiver's handler, a stop ends the receive at once,
// a receiver that cannot join retries without spinning, and a damaged receive semaphore makes
// no receive endless.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "common/ipc/ipc.h"
#include "common/ipc/client_table.h"
#include "common/ipc/shm/channel.h"
#include "common/utils/system.h"
#include "platform/base/wide.h"
#include "platform/kernel/object_name.h"
#include "platform/kernel/shared_object.h"
#include "tests/common/ipc/shm/shm_test_support.h"
#include "tests/support/test_util/wait_until.h"

namespace {

using nlohmann::json;
using test_support::WaitUntil;

// A machine root of the test's own, so the channels are its own.
class IpcReceiverTest : public shm_test::ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    manager_.own_client_id_ = 10008;
    manager_.stop_.store(false);
  }
  void TearDown() override {
    manager_.Stop();
    manager_.ResetReceiver(nullptr);
    manager_.msg_handler_->JoinHandlers();
    manager_.stop_.store(false);
    ChannelTest::TearDown();
  }

  void StartReceiver() {
    manager_.ResetReceiver(std::make_unique<ipc::IpcReceiver>());
    manager_.receiver_->Start();
  }

  static double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }

  ipc::IpcManager& manager_ = ipc::IpcManager::Instance();
  // The receiver listens where the installer would: on the global channel when elevated, else
  // on the session's (a user without root).
  const bool global_ = utils::IsElevated();
};

// Handlers stay registered for the process: each test takes numbers of its own.
TEST_F(IpcReceiverTest, PacketSentOnTheChannelReachesItsHandler) {
  auto got = std::make_shared<std::promise<std::shared_ptr<ipc::IpcPacket>>>();
  manager_.msg_handler_->Register({61001, [got](std::shared_ptr<ipc::IpcPacket> packet) {
                                     got->set_value(std::move(packet));
                                     return true;
                                   }});
  StartReceiver();
  ASSERT_TRUE(WaitUntil([&] { return manager_.receiver_->listening(); }));

  // From this very process: the channel takes both, but only the one that asks to be handled
  // here passes the receiver's filters.
  const json long_text(std::string(5000, 'x'));  // a message beyond one slot
  EXPECT_TRUE(ipc::Send(ipc::MakePacket(10008, 61001, {{"n", 1}}, false), global_));
  ASSERT_TRUE(ipc::Send(ipc::MakePacket(10008, 61001, {{"text", long_text}}, true), global_));
  auto future = got->get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const std::shared_ptr<ipc::IpcPacket> packet = future.get();
  EXPECT_EQ(packet->data, json({{"text", long_text}}));
  EXPECT_EQ(packet->from, 10008);
  EXPECT_EQ(packet->handle_self_ipc, true);
}

TEST_F(IpcReceiverTest, SendWithoutAReceiverFails) {
  EXPECT_FALSE(ipc::Send(ipc::MakePacket(10001, 10003, {{"content", "mirolan://x"}}, true), true));
  EXPECT_FALSE(ipc::Send(ipc::MakePacket(20001, 80001, json::object(), false), false));
}

// A record the store wrote with bytes that are not UTF-8 must not throw out of the sender (the
// engine's thread would end the process); it is not sent.
TEST_F(IpcReceiverTest, PacketWhoseTextCannotBeWrittenIsNotSent) {
  StartReceiver();
  ASSERT_TRUE(WaitUntil([&] { return manager_.receiver_->listening(); }));
  bool sent = true;
  EXPECT_NO_THROW(sent = ipc::Send(
                      ipc::MakePacket(10008, 61002, {{"pkgname", std::string("a\xff")}}, true),
                      global_));
  EXPECT_FALSE(sent);
}

// The receive waits up to 2000 ms; the stop must not wait for it to run out.
TEST_F(IpcReceiverTest, StopEndsTheReceiveAtOnce) {
  StartReceiver();
  ASSERT_TRUE(WaitUntil([&] { return manager_.receiver_->listening(); }));
  manager_.Stop();
  EXPECT_EQ(manager_.receiver_->future().wait_for(std::chrono::milliseconds(1500)),
            std::future_status::ready);
}

// With every receiver place of the channel taken the receiver cannot join; it pauses between
// attempts instead of spinning, joins once a place is free, and a stop ends its pause at once.
TEST_F(IpcReceiverTest, ReceiverThatCannotJoinRetriesWithoutSpinning) {
  std::vector<ipc::handle_t> others(32, nullptr);
  for (ipc::handle_t& h : others) {
    ASSERT_TRUE(ipc::connect(h, "Installer", global_, ipc::kReceiver));
  }
  StartReceiver();
  const double cpu_before = CpuSeconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_FALSE(manager_.receiver_->listening());
  EXPECT_LT(CpuSeconds() - cpu_before, 0.3) << "the receive task spins";

  ipc::destroy(others.back());
  others.pop_back();
  EXPECT_TRUE(WaitUntil([&] { return manager_.receiver_->listening(); }));

  // Once more without a place: the stop ends the pause between attempts.
  manager_.ResetReceiver(nullptr);
  ipc::handle_t h = nullptr;
  ASSERT_TRUE(ipc::connect(h, "Installer", global_, ipc::kReceiver));
  others.push_back(h);
  StartReceiver();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  manager_.Stop();
  EXPECT_EQ(manager_.receiver_->future().wait_for(std::chrono::milliseconds(1500)),
            std::future_status::ready);
  for (ipc::handle_t& other : others) ipc::destroy(other);
}

// A count of -1 written into the receive semaphore while the receiver waits (a stray write, or
// another process of the user): the receive task neither spins nor misses its stop, and a
// message sent meanwhile still arrives, found at the task's next look instead of by a wake-up.
TEST_F(IpcReceiverTest, DamagedReceiveSemaphoreNeitherSpinsNorHoldsUpTheStop) {
  auto got = std::make_shared<std::promise<void>>();
  manager_.msg_handler_->Register({61003, [got](std::shared_ptr<ipc::IpcPacket>) {
                                     got->set_value();
                                     return true;
                                   }});
  StartReceiver();
  ASSERT_TRUE(WaitUntil([&] { return manager_.receiver_->listening(); }));

  // The semaphore of the receive waiter of channel 10008 (a session object).
  const std::wstring name =
      L"_cond_sem__waiter_cond___RD_CONN__" + platform::Utf8ToWide(ipc::GetClientName(10008));
  const std::string path = "/dev/shm" + platform::kernel_detail::ResolveObjectName(name).shm_name;
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  ASSERT_NE(page, MAP_FAILED);
  auto* header = static_cast<platform::kernel_detail::SharedHeader*>(page);
  std::atomic_ref<int32_t>(header->semaphore.count).store(-1);

  const double cpu_before = CpuSeconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_LT(CpuSeconds() - cpu_before, 0.3) << "the receive task spins";

  ASSERT_TRUE(ipc::Send(ipc::MakePacket(10008, 61003, {{"n", 1}}, true), global_));
  EXPECT_EQ(got->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  manager_.Stop();
  EXPECT_EQ(manager_.receiver_->future().wait_for(std::chrono::milliseconds(2000)),
            std::future_status::ready)
      << "the stop waited longer than one receive";
  ::munmap(page, 4096);
}

TEST_F(IpcReceiverTest, UnknownClientStartsNoReceiver) {
  manager_.own_client_id_ = 10007;
  StartReceiver();
  EXPECT_FALSE(manager_.receiver_->future().valid());
  EXPECT_FALSE(manager_.receiver_->listening());
}

}  // namespace
