// The start toast against a notification service on a private session bus. The toast's set-up
// is once per process: every case runs in a process of its own (one ctest entry per case).
#include "src/toast/toast.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/log/logger.h"
#include "tests/support/notification_service/notification_service.h"
#include "tests/support/test_util/scoped_env.h"
#include "tests/support/test_util/temp_dir.h"

namespace {

using mirolan::kToastAppName;
using mirolan::kToastTimeoutMs;
using mirolan::ShowToast;
using test_support::NotificationService;
using test_support::PrivateSessionBus;
using test_support::ReceivedToast;
using test_support::ScopedEnv;
using test_support::TempDir;

const std::wstring kTitle = L"卓岚岚舟坊开始下载";
const std::wstring kText = L"卓岚岚舟坊将为您在电脑上启动手机软件，请稍候";

class ToastTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    Logger::Instance().OpenIn(dir_.path() / "log", "test");
  }
  void TearDown() override { Logger::Instance().Close(); }

  void StartBus() {
    ASSERT_TRUE(bus_.Start(dir_.path()));
    bus_env_.emplace("DBUS_SESSION_BUS_ADDRESS", bus_.address());
  }

  // The texts of the log lines written by ShowToast (the log is closed first).
  std::vector<std::string> ToastLogLines() {
    Logger::Instance().Close();
    std::vector<std::string> lines;
    std::ifstream in(dir_.path() / "log" / "test.log");
    for (std::string line; std::getline(in, line);) {
      const std::string mark = "] ShowToast: ";
      const size_t at = line.find(mark);
      if (at != std::string::npos) lines.push_back(line.substr(at + mark.size()));
    }
    return lines;
  }

  TempDir dir_{"mirolan-toast"};
  PrivateSessionBus bus_;
  std::optional<ScopedEnv> bus_env_;
};

TEST_F(ToastTest, TwoCalls_ServiceSetUpOnceAndBothToastsArriveWithTheirTexts) {
  StartBus();
  NotificationService service;
  ASSERT_TRUE(service.Start(dir_.path() / "service.log"));

  ShowToast(kTitle, kText);
  const int asked_after_first = service.Calls("GetServerInformation");
  ShowToast(L"second", L"toast");

  const std::vector<ReceivedToast> toasts = service.Toasts();
  ASSERT_EQ(toasts.size(), 2u);
  EXPECT_EQ(toasts[0].app_name, kToastAppName);
  EXPECT_EQ(toasts[0].summary, "卓岚岚舟坊开始下载");
  EXPECT_EQ(toasts[0].body, "卓岚岚舟坊将为您在电脑上启动手机软件，请稍候");
  EXPECT_EQ(toasts[0].timeout_ms, kToastTimeoutMs);
  EXPECT_EQ(toasts[1].summary, "second");
  EXPECT_EQ(toasts[1].body, "toast");
  // The set-up asked whether a service answers with the first call only.
  EXPECT_GE(asked_after_first, 1);
  EXPECT_EQ(service.Calls("GetServerInformation"), asked_after_first);
  EXPECT_TRUE(ToastLogLines().empty());
}

// No notification service on the bus, and no bus at all: every call logs the failed set-up,
// which is not tried again.
TEST_F(ToastTest, NoServiceOnTheBus_EveryCallLogsTheFailedSetUp) {
  StartBus();
  ShowToast(kTitle, kText);
  ShowToast(kTitle, kText);
  EXPECT_EQ(ToastLogLines(), (std::vector<std::string>{"WinToast::initialize fail",
                                                       "WinToast::initialize fail"}));
}

TEST_F(ToastTest, NoSessionBus_LogsTheFailedSetUp) {
  // A well-formed address where no bus listens.
  ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS",
                   "unix:abstract=mirolan-no-such-bus-" + std::to_string(::getpid()));
  ShowToast(kTitle, kText);
  EXPECT_EQ(ToastLogLines(), (std::vector<std::string>{"WinToast::initialize fail"}));
}

TEST_F(ToastTest, ServiceRefusesTheToast_LogsShowFailure) {
  StartBus();
  NotificationService service;
  ASSERT_TRUE(service.Start(dir_.path() / "service.log"));
  ASSERT_TRUE(service.RefuseToasts());
  ShowToast(kTitle, kText);
  EXPECT_EQ(ToastLogLines(), (std::vector<std::string>{"showToast fail"}));
}

}  // namespace
