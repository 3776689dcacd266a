// Opening a store URL: a message to the running store, or a new store with the URL as its one
// switch. Only a store of this machine root counts, for the installer and for the tests alike:
// stores of other roots may run meanwhile.
#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/utils/system.h"
#include "platform/process/process.h"
#include "src/tool/launch_market.h"
#include "tests/src/tool/installed_store.h"
#include "tests/src/tool/store_record.h"
#include "tests/support/ipc_recorder/ipc_recorder.h"
#include "tests/support/test_util/store_lookalike.h"

namespace tool_test {
namespace {

using impl_test::ScopedEnv;
using mirolan::LaunchMarketByProtocol;
using mirolan::LaunchMarketByProtocols;

class LaunchByProtocolTest : public InstalledStoreTest {
 protected:
  void SetUp() override {
    InstalledStoreTest::SetUp();
    ASSERT_TRUE(WaitUntilNoStoreOfThisRootRuns()) << "a store of this root runs already";
  }

  // Starts the store stand-in to stay running (the stores it starts do not) and waits for its
  // start record.
  void StartStayingStore(platform::Process& running) {
    {
      ScopedEnv stay("MIROLAN_STORE_STAY_MS", "forever");
      platform::LaunchOptions options;
      options.program = store_;
      ASSERT_EQ(running.Start(options), 0u);
    }
    ASSERT_EQ(WaitForStoreRecords(record_, 1).size(), 1u);
  }

  test_support::IpcRecorder ipc_{/*delivered=*/true};
};

constexpr const char* kUrl =
    "mirolan://app/open?pkgname=com.a&report_info=%7B%7D&path=C:\\x \"y\"";

TEST_F(LaunchByProtocolTest, StoreNotRunning_StartsItWithTheUrlAsOnlySwitch) {
  LaunchMarketByProtocol(kUrl);
  const std::vector<nlohmann::json> records = WaitForStoreRecords(record_, 1);
  ASSERT_EQ(records.size(), 1u);
  // The child command-line rule doubles every backslash; read back by the Windows argument
  // rules, a pair that precedes no quote stays a pair. Quotes and blanks arrive intact.
  EXPECT_EQ(Arguments(records[0]),
            (std::vector<std::string>{
                "--pseudo-protocol",
                "mirolan://app/open?pkgname=com.a&report_info=%7B%7D&path=C:\\\\x \"y\""}));
  EXPECT_TRUE(ipc_.Sent().empty());
}

TEST_F(LaunchByProtocolTest, StoreRunning_SendsOneMessage10003AndStartsNothing) {
  platform::Process running;
  StartStayingStore(running);
  ASSERT_NE(utils::FindOwnProcessByName(L"mirolanstore.EXE"), 0u);

  LaunchMarketByProtocols({kUrl});

  const std::vector<test_support::SentPacket> sent = ipc_.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].global);
  EXPECT_EQ(sent[0].packet.to, 10001);
  EXPECT_EQ(sent[0].packet.msg_id, 10003);
  EXPECT_EQ(sent[0].packet.handle_self_ipc, true);
  EXPECT_EQ(sent[0].packet.data, nlohmann::json({{"content", kUrl}}));
  running.Kill(SIGKILL);
  running.Wait();
  EXPECT_EQ(StoreRecords(record_).size(), 1u) << "no second store was started";
}

// A store of another machine root runs (another user's or another test's installation): it is
// not ours, so it gets no message; our store is started with the URL.
TEST_F(LaunchByProtocolTest, AnotherRootsStoreRunning_OursIsStartedWithTheUrl) {
  test_support::StoreLookalike theirs(dir_ / "other-root");
  ASSERT_TRUE(theirs.running());

  LaunchMarketByProtocol("mirolan://app/y");

  const std::vector<nlohmann::json> records = WaitForStoreRecords(record_, 1);
  theirs.End();
  EXPECT_TRUE(ipc_.Sent().empty()) << "the other root's store was taken for ours";
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(Arguments(records[0]),
            (std::vector<std::string>{"--pseudo-protocol", "mirolan://app/y"}));
}

// A running store that took no message (it does not listen) gets the URL on its command line,
// as a store that was not running would.
TEST_F(LaunchByProtocolTest, StoreRunningButNotListening_GetsTheUrlByAStartToo) {
  test_support::IpcRecorder not_listening(/*delivered=*/false);
  platform::Process running;
  StartStayingStore(running);

  LaunchMarketByProtocol("mirolan://app/x");

  EXPECT_EQ(not_listening.Sent().size(), 1u);
  const std::vector<nlohmann::json> records = WaitForStoreRecords(record_, 2);
  running.Kill(SIGKILL);
  running.Wait();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(Arguments(records[1]),
            (std::vector<std::string>{"--pseudo-protocol", "mirolan://app/x"}));
}

// The first URL starts the store; the second finds that store still running (then it gets a
// message) or already gone (then another store starts). Either way both URLs arrive.
TEST_F(LaunchByProtocolTest, EveryUrlIsOpened) {
  LaunchMarketByProtocols({"mirolan://a", "mirolan://b"});
  const size_t messages = ipc_.Sent().size();
  ASSERT_LE(messages, 1u);
  const std::vector<nlohmann::json> records = WaitForStoreRecords(record_, 2 - messages);
  ASSERT_EQ(records.size(), 2 - messages);
  std::vector<std::string> urls;
  for (const nlohmann::json& record : records) urls.push_back(Arguments(record).at(1));
  for (const test_support::SentPacket& sent : ipc_.Sent()) {
    urls.push_back(sent.packet.data.at("content"));
  }
  std::sort(urls.begin(), urls.end());  // two stores start at once: their records may swap
  EXPECT_EQ(urls, (std::vector<std::string>{"mirolan://a", "mirolan://b"}));
  if (messages == 1) {
    EXPECT_EQ(Arguments(records[0]).at(1), "mirolan://a");
  }
}

}  // namespace
}  // namespace tool_test
