// The installer window after the hand-over of an app of install priority 1, in-process on the
// test's own display, listening as the installer (client 10008) on the test's own channels: the
// store's reports arrive as real IPC packets sent by mirolan-ipc, the hand-overs start the
// recording store stand-in, and the store watcher runs with a process lookup of the test's own.
#include <fstream>
#include <string>
#include <vector>

#include "common/env/product_env.h"
#include "common/ipc/ipc.h"
#include "common/utils/registry.h"
#include "platform/registry/registry.h"
#include "tests/src/tool/store_record.h"
#include "tests/src/wrapper/window_test_support.h"
#include "tests/src/wrapper/wrapper_test_support.h"
#include "tests/support/test_util/installer_channel.h"
#include "tests/support/test_util/run_tool.h"

namespace window_test {
namespace {

using wrapper_test::CountingEngine;

class WindowStoreTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(utils::WriteRegString(platform::HKEY_LOCAL_MACHINE,
                                      ProductEnv::Instance().RegistryKey(1), L"Version",
                                      L"3.0.0.1"));
    const fs::path store_dir =
        platform::PathFromWide(ProductEnv::Instance().ComponentInstallDir(1));
    fs::copy_file(MIROLAN_STORE_STANDIN, store_dir / "MirolanStore.exe");
    record_ = dir_.path() / "store-starts.jsonl";
    record_env_.emplace("MIROLAN_STORE_RECORD", record_.string());

    ipc::IpcManager& manager = ipc::IpcManager::Instance();
    manager.own_client_id_ = 10008;
    manager.stop_.store(false);
    manager.ResetReceiver(std::make_unique<ipc::IpcReceiver>());
    manager.receiver_->Start();
    ASSERT_TRUE(test_support::WaitUntil([&] { return manager.receiver_->listening(); }));

    config_.install_priority_ = 1;
    config_.app_id_ = "com.example.game";
    config_.display_name_ = "某游戏";
  }
  void TearDown() override {
    ipc::IpcManager& manager = ipc::IpcManager::Instance();
    manager.Stop();
    manager.ResetReceiver(nullptr);
    manager.msg_handler_->JoinHandlers();
    WindowTest::TearDown();
    record_env_.reset();
  }

  // The window with an engine that completes at once and a store lookup of the test's own.
  InstallWindow& MakeStoreWindow() {
    InstallWindow& window = MakeWindow();
    auto engine = std::make_unique<CountingEngine>(config_, window_);
    engine->notices = {"start", "complete"};
    window.SetEngine(std::move(engine));
    return window;
  }

  // Script steps: install, then wait until the store was asked to install the app.
  void InstallAndHandOver(WindowScript& script) {
    script
        .Then("install", [&] { Control("authorize_option").Activate();
                               Control("install_btn").Activate(); },
              [&] { return Shown(); })
        .Then("handed over", [] {}, [&] { return StoreStarts().size() == 1; });
  }

  // A report of the store, sent by mirolan-ipc as client `from`; its exit code.
  static int StoreSays(const json& data, int from = 10001) {
    return test_support::RunTool({MIROLAN_IPC_BIN, test_support::InstallerNamespaceOption(),
                                  "packet", "--to", "10008", "--msg", "50001", "--data",
                                  data.dump(), "--from", std::to_string(from)});
  }
  static int StoreSays(const char* state) {
    return StoreSays({{"state", state}, {"progress", ""}, {"is_installing_engine", false}});
  }

  std::vector<json> StoreStarts() const { return tool_test::StoreRecords(record_); }
  static std::string Url(const json& start) { return tool_test::PseudoProtocolUrl(start); }

  // Lines of this test's log that hold `text`.
  size_t LogCount(const std::string& text) const {
    std::ifstream in(dir_.path() / "log" / "test.log");
    size_t count = 0;
    for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos;
    return count;
  }

  std::wstring Label() { return Control("installing_precent_label").GetText(); }
  int Bar() { return Control("installing_progress").GetValue(); }

  fs::path record_;

 private:
  std::optional<test_support::ScopedEnv> record_env_;
};

// The store's reports, one after the other, with what the window shows after each: the
// download fills the bar from 18 % (the product's share) to 100 %; a progress that is no finite
// number, or one whose percent is not, is logged and moves nothing; a report claiming another
// client is dropped; the last report completes the run with the hand-over.
TEST_F(WindowStoreTest, StoreReports_FollowedFrom18To100) {
  struct Row {
    json data;
    int from;
    std::wstring label;  // expected afterwards; empty: unchanged, once `log` was written
    int bar;             // expected afterwards; -1: unchanged
    const char* log;
  };
  const auto report = [](const char* state, const char* progress, auto engine) {
    return json{{"state", state}, {"progress", progress}, {"is_installing_engine", engine}};
  };
  const std::wstring download = L"% 正在下载某游戏，请稍后...";
  const char* malformed = "please check InstallerAppInstallState";
  const std::vector<Row> rows = {
      {report("app_downloading", "0", false), 10001, L"18.00" + download, 18, ""},
      {report("app_downloading", "0.5", false), 10001, L"59.00" + download, 59, ""},
      {report("app_downloading", "nan", false), 10001, L"", -1, malformed},
      {report("app_downloading", "1e308", false), 10001, L"", -1, "is beyond the bar, ignored"},
      {report("app_downloading", "abc", false), 10001, L"", -1, malformed},
      {report("app_downloading", "0.6", 1), 10001, L"", -1, malformed},
      {report("app_downloading", "1", false), 10001, L"100.00" + download, 100, ""},
      {report("app_downloading", "0.75", true), 10001, L"79.50% 正在下载虚拟化组件，请稍后...", 79,
       ""},
      // Would close the window at once, were it taken from anyone but the store.
      {report("app_download_pause", "", false), 20001, L"", -1, nullptr},
      {report("app_download_complete", "", false), 10001, L"100.00" + download, 79, ""},
      {report("app_install_start", "", true), 10001, L"正在安装虚拟化组件，请稍后...", 79, ""},
      {report("no_such_state", "", false), 10001, L"", -1, nullptr},
      {report("app_installing", "", false), 10001, L"正在安装某游戏，请稍后...", 79, ""},
  };
  InstallWindow& window = MakeStoreWindow();
  WindowScript script;
  InstallAndHandOver(script);
  std::wstring label;
  int bar = 0;
  size_t log_before = 0;
  for (const Row& row : rows) {
    const std::string name = row.data.dump() + " from " + std::to_string(row.from);
    script.Then(name, [&, name] {
      label = Label();
      bar = Bar();
      log_before = row.log ? LogCount(row.log) : 0;
      EXPECT_EQ(StoreSays(row.data, row.from), 0) << name;
    });
    if (!row.label.empty()) {
      script.Then(name + " shown", [&, name] {
        EXPECT_EQ(Label(), row.label) << name;
        if (row.bar >= 0) {
          EXPECT_EQ(Bar(), row.bar) << name;
        }
      }, [&] { return Label() == row.label && (row.bar < 0 || Bar() == row.bar); });
    } else if (row.log && *row.log) {
      script.Then(name + " ignored", [&, name] {
        EXPECT_EQ(Label(), label) << name;
        EXPECT_EQ(Bar(), bar) << name;
      }, [&] { return LogCount(row.log) > log_before; });
    }
  }
  script
      .Then("app of type 1 downloaded", [&] {
        config_.app_type_ = 1;
        EXPECT_EQ(StoreSays("app_download_complete"), 0);
      })
      .Then("starting the engine", [] {},
            [&] { return Label() == L"正在启动虚拟化组件，请稍后..."; })
      .Then("installed", [&] {
        EXPECT_TRUE(window.FindControl("installing_card")->IsVisible());
        EXPECT_EQ(run().ui_state_.load(), 2);
        EXPECT_EQ(StoreStarts().size(), 1u);
        EXPECT_EQ(StoreSays("app_install_complete"), 0);
      });
  EXPECT_EQ(script.Run(window), 1);

  EXPECT_EQ(run().ui_state_.load(), 3);
  EXPECT_TRUE(run().cancelled_.load()) << "the complete path cancels and closes";
  const std::vector<json> starts = tool_test::WaitForStoreRecords(record_, 2);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(Url(starts[0]).rfind("mirolan://app/installAndNoticeDownloader?", 0), 0u)
      << Url(starts[0]);
  EXPECT_NE(Url(starts[0]).find("pkgname=com.example.game"), std::string::npos);
  EXPECT_EQ(Url(starts[1]).rfind("mirolan://app/callAppAutoAdaptiveEnv?", 0), 0u);
  EXPECT_NE(Url(starts[1]).find("&silent=1&"), std::string::npos) << "still priority 1";
  const std::vector<std::string> complete = Events("install_complete_card");
  EXPECT_NE(std::find(complete.begin(), complete.end(), "dt_clck install_complete_card complete_btn"),
            complete.end());
}

// How the store's last word ends the window: a pause, a removal or the store's exit close it
// at once (no event, no second hand-over, the run not cancelled); the end of the installation
// and the errors take the complete path, the errors as an app no longer of priority 1.
TEST_F(WindowStoreTest, StoreEndStates_CloseTheWindow) {
  struct Case {
    const char* state;
    bool hand_over;
    int priority_after;
  };
  const Case cases[] = {
      {"app_download_pause", false, 1},   {"app_download_removed", false, 1},
      {"mirolan_store_exit", false, 1},   {"app_install_complete", true, 1},
      {"app_install_error", true, 0},     {"app_download_error", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    fs::remove(record_);
    run().cancelled_ = false;
    run().ui_state_ = 0;
    config_.install_priority_ = 1;
    InstallWindow& window = MakeStoreWindow();
    WindowScript script;
    InstallAndHandOver(script);
    size_t events = 0;
    script.Then("last word", [&] {
      events = EventCount();
      EXPECT_EQ(StoreSays(c.state), 0);
    });
    EXPECT_EQ(script.Run(window), 1);
    EXPECT_EQ(config_.install_priority_.load(), c.priority_after);
    // The hand-over starts the store without waiting for it. Without one, the events show that
    // the complete path (the only one that hands over) was not taken.
    const std::vector<json> starts =
        c.hand_over ? tool_test::WaitForStoreRecords(record_, 2) : StoreStarts();
    ASSERT_EQ(starts.size(), c.hand_over ? 2u : 1u);
    if (c.hand_over) {
      EXPECT_NE(Url(starts[1]).find(c.priority_after == 1 ? "&silent=1&" : "&silent=0&"),
                std::string::npos)
          << Url(starts[1]);
      EXPECT_TRUE(run().cancelled_.load());
      EXPECT_EQ(run().ui_state_.load(), 3);
    } else {
      EXPECT_EQ(EventCount(), events) << "closed without a word";
      EXPECT_FALSE(run().cancelled_.load());
      EXPECT_EQ(run().ui_state_.load(), 2);
    }
    window_.reset();
  }
}

// The store ends without a last word: the watcher finds its process gone (here: the test's
// lookup says so) and completes the run as an app no longer of priority 1.
TEST_F(WindowStoreTest, StoreGone_WatcherCompletesTheRun) {
  store_running_ = [] { return false; };
  InstallWindow& window = MakeStoreWindow();
  WindowScript script;
  InstallAndHandOver(script);
  script.Then("downloading", [&] { EXPECT_EQ(StoreSays(
          {{"state", "app_downloading"}, {"progress", "0.5"}, {"is_installing_engine", false}}), 0); })
      .Then("shown", [] {}, [&] { return Bar() == 59; });
  EXPECT_EQ(script.Run(window), 1);
  EXPECT_EQ(config_.install_priority_.load(), 0);
  EXPECT_EQ(run().ui_state_.load(), 3);
  const std::vector<json> starts = tool_test::WaitForStoreRecords(record_, 2);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_NE(Url(starts[1]).find("&silent=0&"), std::string::npos) << Url(starts[1]);
  EXPECT_EQ(Events("installing_card").back(), "dt_imp_end installing_card mini_btn");
}

}  // namespace
}  // namespace window_test
