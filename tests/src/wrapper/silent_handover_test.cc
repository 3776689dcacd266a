// The silent front end's completion: the marker, the report and the hand-over to the recording
// store stand-in, by the first rule that applies. Only a store of the test's machine root
// counts: stores of other roots may run meanwhile.
#include <gtest/gtest.h>

#include "common/ipc/ipc.h"
#include "common/utils/registry.h"
#include "src/wrapper/install_silent.h"
#include "tests/src/tool/installed_store.h"
#include "tests/src/tool/store_record.h"
#include "tests/src/wrapper/wrapper_test_support.h"
#include "tests/support/ipc_recorder/ipc_recorder.h"
#include "tests/support/test_util/spawn.h"

namespace wrapper_test {
namespace {

namespace fs = std::filesystem;
using mirolan::InstallSilent;
using mirolan::kSilentCompletionMarkerKey;
using nlohmann::json;

// Fixture that drives an InstallSilent front end over a CountingEngine. It watches three outputs:
// the reports, the IPC sends (each one marked delivered) and the store starts written to record_.
// It also checks the completion marker under HKEY_LOCAL_MACHINE.
class SilentHandoverTest : public tool_test::InstalledStoreTest {
 protected:
  void SetUp() override {
    InstalledStoreTest::SetUp();
    // A store of this root that is already running changes the hand-over: the last test shows a
    // protocol then goes over IPC instead of starting the store. So each test begins with none
    // running.
    ASSERT_TRUE(tool_test::WaitUntilNoStoreOfThisRootRuns()) << "a store of this root runs";

    front_end_ = std::make_shared<InstallSilent>(config_);
    // The engine holds the same front end, which is why the front end is shared. engine_ stays a
    // raw view after ownership moves to the front end, and is valid only while front_end_ lives.
    auto engine = std::make_unique<CountingEngine>(config_, front_end_);
    engine_ = engine.get();
    // The engine plays these two notices in order; the first test expects one common_action report
    // for each, the second with state "complete".
    engine_->notices = {"start", "complete"};
    front_end_->SetEngine(std::move(engine));
  }
  void TearDown() override {
    // The front end owns the engine, so releasing it first ends both before the base fixture's
    // teardown and leaves engine_ dangling from here on.
    front_end_.reset();
    InstalledStoreTest::TearDown();
  }

  // Runs the silent installation and returns the store's arguments of its one start.
  std::vector<std::string> RunAndTakeStoreStart() {
    front_end_->Exec();
    const std::vector<json> records = tool_test::WaitForStoreRecords(record_, 1);
    EXPECT_EQ(records.size(), 1u);
    // With no record, the empty result makes the caller's size or search checks fail instead of
    // indexing into nothing.
    if (records.empty()) return {};
    // Waiting for the store to end keeps SetUp's rule for the next case: no store of this root
    // runs when the next hand-over starts.
    EXPECT_TRUE(tool_test::WaitUntilNoStoreOfThisRootRuns());
    return tool_test::Arguments(records.back());
  }

  bool MarkerExists() {
    utils::ScopedHKey key;
    // A result of 0 means the key opened, so the marker is there; ScopedHKey closes the handle.
    return platform::RegOpenKeyExW(platform::HKEY_LOCAL_MACHINE, kSilentCompletionMarkerKey, 0,
                                   platform::KEY_READ, key.receive()) == 0;
  }

  std::shared_ptr<InstallSilent> front_end_;
  CountingEngine* engine_ = nullptr;
  ReportRecorder reports_;
  test_support::IpcRecorder ipc_{/*delivered=*/true};
};

TEST_F(SilentHandoverTest, Complete_LeavesTheMarkerReportsAndStartsTheStore) {
  const std::vector<std::string> args = RunAndTakeStoreStart();
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[3].rfind("mirolan://client/windowActive?", 0), 0u) << args[3];
  EXPECT_TRUE(MarkerExists());
  EXPECT_EQ(run().ui_state_.load(), 3);
  const std::vector<json> actions = reports_.Events("common_action");
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[1].at("params").at("state"), "complete");
  EXPECT_TRUE(run().cancelled_.load());
  EXPECT_EQ(engine_->cancels, 1);
}

TEST_F(SilentHandoverTest, Complete_HandOverByTheFirstRuleThatApplies) {
  struct Case {
    const char* what;
    const char* source_trace;
    const char* protocol;
    const char* app_id;
    const char* url_start;
    bool cancelled;
  };
  // Listed in the order the rules are tried. The exact source trace "RezozAde" wins over a
  // protocol. The lowercase "rezozade" does not match it, so that case falls through to the
  // protocol rule.
  const Case cases[] = {
      {"RezozAde starts the store directly, no cancel", "RezozAde", "mirolan://app/x", "com.a",
       "mirolan://client/windowActive?", false},
      {"a protocol goes to the store unchanged", "rezozade", "mirolan://app/x?a=b&c=%20",
       "com.a", "mirolan://app/x?a=b&c=%20", true},
      {"an app id asks for the app", "", "", "com.example.game",
       "mirolan://app/callAppAutoAdaptiveEnv?", true},
      {"nothing: the store's window", "", "", "", "mirolan://client/windowActive?", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    config_.source_trace_ = c.source_trace;
    config_.client_pseudo_protocol_ = c.protocol;
    config_.app_id_ = c.app_id;
    // Each case must see only its own store start, so the cancel flag and the record file are
    // reset between cases.
    run().cancelled_ = false;
    fs::remove(record_);

    const std::vector<std::string> args = RunAndTakeStoreStart();
    const auto url = std::find_if(args.begin(), args.end(), [](const std::string& arg) {
      return arg.rfind("mirolan://", 0) == 0;
    });
    ASSERT_NE(url, args.end());
    EXPECT_EQ(url->rfind(c.url_start, 0), 0u) << *url;
    // For a protocol hand-over (other than the exact "RezozAde"), the store gets exactly these two
    // arguments, with the protocol passed through unchanged.
    if (std::string(c.protocol).size() && std::string(c.source_trace) != "RezozAde") {
      EXPECT_EQ(args, (std::vector<std::string>{"--pseudo-protocol", c.protocol}));
    }
    EXPECT_EQ(run().cancelled_.load(), c.cancelled);
  }
}

TEST_F(SilentHandoverTest, ProtocolWhileTheStoreRuns_GoesOverIpcOnce) {
  ipc::IpcManager::Instance().own_client_id_ = 10008;
  // This store stays until it is killed below. EndAtScopeExit ends it too if an assertion returns
  // early.
  impl_test::ScopedEnv stay("MIROLAN_STORE_STAY_MS", "forever");
  const pid_t store = test_support::Spawn({store_});
  ASSERT_GT(store, 0);
  const test_support::EndAtScopeExit end_store(store);
  // Our own store must have started (another one elsewhere on the machine proves nothing):
  // it recorded its start.
  ASSERT_EQ(tool_test::WaitForStoreRecords(record_, 1).size(), 1u);
  config_.client_pseudo_protocol_ = "mirolan://app/open?id=1";
  front_end_->Exec();
  ::kill(store, SIGKILL);
  ::waitpid(store, nullptr, 0);

  const std::vector<test_support::SentPacket> sent = ipc_.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].global);
  EXPECT_EQ(sent[0].packet.to, 10001);
  EXPECT_EQ(sent[0].packet.msg_id, 10003);
  EXPECT_EQ(sent[0].packet.handle_self_ipc, true);
  EXPECT_EQ(sent[0].packet.data, json({{"content", "mirolan://app/open?id=1"}}));
  // Still one record: delivering the protocol over IPC started no second store.
  EXPECT_EQ(tool_test::StoreRecords(record_).size(), 1u) << "only the store's own start";
}

}  // namespace
}  // namespace wrapper_test
