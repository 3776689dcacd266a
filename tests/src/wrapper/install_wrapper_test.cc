// The front ends' shared part and the silent front end without the store: install control,
// cancel, the engine slot, the run and the notices.
#include "src/wrapper/install_wrapper.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/ipc/ipc.h"
#include "src/wrapper/install_silent.h"
#include "tests/src/impl/impl_test_env.h"
#include "tests/src/wrapper/wrapper_test_support.h"

namespace wrapper_test {
namespace {

using mirolan::InstallSilent;
using nlohmann::json;

// Fixture with a silent front end that owns a CountingEngine; engine_ is a non-owning pointer into
// that engine so tests can read its pause, resume, cancel and run counters.
class InstallWrapperTest : public impl_test::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // The front end is made first because the engine is constructed with a pointer to it.
    front_end_ = std::make_shared<InstallSilent>(config_);
    auto engine = std::make_unique<CountingEngine>(config_, front_end_);
    // The raw pointer is taken before the move hands ownership to the front end; it stays valid
    // only while front_end_ lives.
    engine_ = engine.get();
    front_end_->SetEngine(std::move(engine));
  }
  void TearDown() override {
    // The front end, and with it its engine, is released before the base fixture's own teardown
    // runs.
    front_end_.reset();
    MachineTest::TearDown();
  }

  // Builds an InstallCtrl packet (message 50002) sent from 10001 to 10008; tests that check the
  // sender overwrite `from` afterwards.
  static ipc::IpcPacket Packet(json data) {
    ipc::IpcPacket packet;
    packet.from = 10001;  // the store, the one client that may steer an installation
    packet.to = 10008;
    packet.to_process_id = 0;
    packet.msg_id = 50002;
    packet.data = std::move(data);
    return packet;
  }

  std::shared_ptr<InstallSilent> front_end_;
  CountingEngine* engine_ = nullptr;
  ReportRecorder reports_;
};

TEST_F(InstallWrapperTest, InstallCtrl_CodesReachTheEngine) {
  struct Case {
    const char* data;
    int pauses, resumes, cancels;
  };
  // Codes 1, 2 and 3 mean pause, resume and cancel; a fractional code is cut to its whole part
  // (1.0 to 1, 2.9 to 2), while 7, -1, 1e30 and 4294967297 (2^32 + 1) reach nothing, and extra
  // keys are ignored.
  const Case cases[] = {
      {R"({"code":1})", 1, 0, 0},          {R"({"code":2})", 0, 1, 0},
      {R"({"code":3})", 0, 0, 1},          {R"({"code":1.0})", 1, 0, 0},
      {R"({"code":2.9})", 0, 1, 0},        {R"({"code":7})", 0, 0, 0},
      {R"({"code":-1})", 0, 0, 0},         {R"({"code":1e30})", 0, 0, 0},
      {R"({"code":4294967297})", 0, 0, 0}, {R"({"code":3,"extra":"x"})", 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    // Only a cancel sets the flag, so it is cleared before each case for the check at the end of
    // the loop to see this case alone.
    run().cancelled_ = false;
    // Counters are snapshotted so each case is judged by its own difference, not by the totals so
    // far.
    const int pauses = engine_->pauses, resumes = engine_->resumes, cancels = engine_->cancels;
    EXPECT_TRUE(front_end_->OnInstallCtrl(Packet(json::parse(c.data))));
    EXPECT_EQ(engine_->pauses - pauses, c.pauses);
    EXPECT_EQ(engine_->resumes - resumes, c.resumes);
    EXPECT_EQ(engine_->cancels - cancels, c.cancels);
    EXPECT_EQ(run().cancelled_.load(), c.cancels == 1);
  }
  // Each cancel is logged as the store's when it arrives, before the engine's own lines.
  const std::vector<std::string> lines = LogLines("OnInstallCtrl");
  // The table holds two cancels, and they must be the only lines OnInstallCtrl logs: pauses,
  // resumes and ignored codes log nothing.
  int cancels = 0;
  for (const Case& c : cases) cancels += c.cancels;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "the store cancelled the install"), cancels);
  EXPECT_EQ(lines.size(), static_cast<size_t>(cancels));
}

TEST_F(InstallWrapperTest, InstallCtrl_MalformedIsLoggedAndChangesNothing) {
  // A string code, a missing key, an array, null, a boolean and a null code each make
  // OnInstallCtrl return false.
  const char* cases[] = {R"({"code":"1"})", R"({})", R"([1])", "null", R"({"code":true})",
                         R"({"code":null})"};
  for (const char* data : cases) {
    EXPECT_FALSE(front_end_->OnInstallCtrl(Packet(json::parse(data)))) << data;
  }
  EXPECT_EQ(engine_->pauses + engine_->resumes + engine_->cancels, 0);
  EXPECT_FALSE(run().cancelled_.load());
  const std::vector<std::string> lines = LogLines("OnInstallCtrl");
  ASSERT_EQ(lines.size(), std::size(cases));
  for (const std::string& line : lines) {
    // rfind with start position 0 checks the line begins with the prefix.
    EXPECT_EQ(line.rfind("Json parse error, please check InstallCtrl, [json.exception.", 0), 0u)
        << line;
  }
  // The first two log lines follow the case order: the string code, then the missing key.
  EXPECT_NE(lines[0].find("type must be number, but is string"), std::string::npos);
  EXPECT_NE(lines[1].find("key 'code' not found"), std::string::npos);
}

// Without SetEngine the front end still accepts the packets but acts on none; only the cancel
// leaves a log line.
TEST_F(InstallWrapperTest, InstallCtrl_WithoutEngineIsIgnored) {
  InstallSilent bare(config_);
  for (const char* data : {R"({"code":1})", R"({"code":3})"}) {
    EXPECT_TRUE(bare.OnInstallCtrl(Packet(json::parse(data))));
  }
  EXPECT_FALSE(run().cancelled_.load());
  const std::vector<std::string> lines = LogLines("OnInstallCtrl");
  EXPECT_EQ(lines, std::vector<std::string>{"the store's cancel ignored: no install runs"});
}

TEST_F(InstallWrapperTest, InstallCtrl_ThroughIpcReachesTheLiveFrontEndOnly) {
  ipc::IpcManager& manager = ipc::IpcManager::Instance();
  // The manager's own id is set to 10008 to match the packet's receiver.
  manager.own_client_id_ = 10008;
  auto dispatch = [&](const char* data) {
    manager.msg_handler_->Dispatch(std::make_shared<ipc::IpcPacket>(Packet(json::parse(data))));
  };
  dispatch(R"({"code":1})");
  // Dispatch hands the packet to a handler that runs apart from this thread, so the test waits for
  // the count instead of checking at once.
  ASSERT_TRUE(WaitUntil([&] { return engine_->pauses == 1; }));

  // A later front end takes the messages over; the first one gets none.
  auto later = std::make_shared<InstallSilent>(config_);
  auto engine = std::make_unique<CountingEngine>(config_, later);
  CountingEngine* later_engine = engine.get();
  later->SetEngine(std::move(engine));
  // The resume goes to the later front end's engine alone; the first engine's resume count stays
  // 0.
  dispatch(R"({"code":2})");
  ASSERT_TRUE(WaitUntil([&] { return later_engine->resumes == 1; }));
  EXPECT_EQ(engine_->resumes, 0);

  // Once destroyed, nothing reaches it (the address sanitizer would see a dead object).
  later.reset();
  dispatch(R"({"code":3})");
  // There is no counter left to wait on once the receiver is gone, so a fixed pause gives any
  // handler time to run before the flag is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(run().cancelled_.load());

  // A registration for the number is already there: a second one is refused.
  EXPECT_FALSE(manager.msg_handler_->Register({50002, [](auto) { return true; }}));
}

// The sender is checked before a handler runs: a packet claiming any client but the store steers
// nothing.
TEST_F(InstallWrapperTest, InstallCtrl_FromAnyClientButTheStoreIsDropped) {
  ipc::IpcManager& manager = ipc::IpcManager::Instance();
  manager.own_client_id_ = 10008;
  // Only 10001, the sender Packet sets, passes; the device's own id 10008, 0 and nearby ids are
  // dropped, which leaves exactly one pause.
  for (const int32_t from : {20001, 10008, 0, 10009, 10001}) {
    auto packet = std::make_shared<ipc::IpcPacket>(Packet(json::parse(R"({"code":1})")));
    packet->from = from;
    manager.msg_handler_->Dispatch(packet);
  }
  // Waits for every dispatched handler to finish before the pause count is read.
  manager.msg_handler_->JoinHandlers();
  EXPECT_EQ(engine_->pauses, 1);
}

// Cancel forwards to the engine on each call, so two calls give two engine cancels while the flag
// just stays set.
TEST_F(InstallWrapperTest, Cancel_SetsTheFlagAndCancelsTheEngineEveryTime) {
  front_end_->Cancel();
  front_end_->Cancel();
  EXPECT_TRUE(run().cancelled_.load());
  EXPECT_EQ(engine_->cancels, 2);
}

// The third CountingEngine argument is set when that engine is destroyed: the second SetEngine
// drops the first at once, and the second lives until the front end leaves scope.
TEST_F(InstallWrapperTest, SetEngine_DeletesThePreviousEngine) {
  std::atomic<bool> first_gone{false}, second_gone{false};
  {
    InstallSilent front_end(config_);
    front_end.SetEngine(std::make_unique<CountingEngine>(config_, nullptr, &first_gone));
    front_end.SetEngine(std::make_unique<CountingEngine>(config_, nullptr, &second_gone));
    EXPECT_TRUE(first_gone);
    EXPECT_FALSE(second_gone);
  }
  EXPECT_TRUE(second_gone) << "the engine goes with its front end";
}

TEST_F(InstallWrapperTest, SilentExec_ReportsStartAndRunsTheEngineOnce) {
  // A non-zero ui state shows that Exec resets it to 0.
  run().ui_state_ = 2;
  EXPECT_EQ(front_end_->Exec(), 0);
  EXPECT_EQ(engine_->runs, 1);
  EXPECT_EQ(run().ui_state_.load(), 0);
  const std::vector<json> actions = reports_.Events("common_action");
  ASSERT_EQ(actions.size(), 1u);
  // Exec reports one common_action event with state "start" and new_install "1" before the engine
  // runs.
  EXPECT_EQ(actions[0].at("params").at("state"), "start");
  EXPECT_EQ(actions[0].at("params").at("new_install"), "1");
}

TEST_F(InstallWrapperTest, SilentNotices_OtherThanCompleteAndErrorAreIgnored) {
  // The engine's scripted notices; none of these three adds a report beyond the start event or
  // sets the cancel flag.
  engine_->notices = {"start", "download", "install"};
  front_end_->Exec();
  EXPECT_EQ(reports_.Events().size(), 1u) << "only the start event";
  EXPECT_FALSE(run().cancelled_.load());
}

TEST_F(InstallWrapperTest, SilentError_ReportsTheFailureAndCancels) {
  // RecordError stores exit code 3 with its detail codes and messages, which the error notice
  // reads back into the dt_error event as strings.
  run().RecordError(3, {1, 0, 0, 0}, {"Setup.exe", "", ""});
  engine_->notices = {"start", "error", "complete"};
  front_end_->Exec();
  const std::vector<json> errors = reports_.Events("dt_error");
  ASSERT_EQ(errors.size(), 1u);
  const json& params = errors[0].at("params");
  EXPECT_EQ(params.at("error_code"), "3");
  EXPECT_EQ(params.at("detail_code_0"), "1");
  EXPECT_EQ(params.at("error_message"), "Setup.exe");
  EXPECT_TRUE(run().cancelled_.load());
  EXPECT_EQ(engine_->cancels, 1);
  // Still one common_action after "complete": the cancel triggered by the error notice stopped the
  // later notice from being reported.
  EXPECT_TRUE(reports_.Events("common_action").size() == 1u)
      << "the cancel silenced the later complete notice";
}

}  // namespace
}  // namespace wrapper_test
