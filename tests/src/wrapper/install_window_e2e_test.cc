// The installer window with the real install engine against mirolan-backend on loopback: install
// mode 1 through a whole installation to the hand-over, and the quit confirmation cancelling a
// download under way (the engine ends, the window is gone, nothing calls into it afterwards).
#include <algorithm>
#include <fstream>
#include <thread>

#include "common/utils/md5.h"
#include "common/utils/registry.h"
#include "platform/registry/registry.h"
#include "src/impl/install.h"
#include "tests/src/wrapper/window_test_support.h"
#include "tests/support/component_backend/component_backend.h"
#include "tests/support/http_test_server/http_test_server.h"

namespace window_test {
namespace {

using mirolan::Install;
constexpr wchar_t kProductKey[] = L"SOFTWARE\\Zorvane\\Mirolan";

std::wstring ProductValue(const wchar_t* name) {
  return utils::ReadRegString(platform::HKEY_LOCAL_MACHINE, kProductKey, name, L"");
}

class InstallWindowE2eTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    config_.full_install_ = true;
    config_.install_mode_ = 1;
    files_ = dir_.path() / "backend" / "files";
  }
  void TearDown() override {
    backend_.Stop();
    WindowTest::TearDown();
  }
  void StartBackend(const json& info_reply) {
    ASSERT_TRUE(
        backend_.Start(dir_.path() / "backend", test_support::StoreAndEngineDescription(info_reply)));
    api_.emplace("MIROLAN_API_BASE", backend_.base_url());
    test_api_.emplace("MIROLAN_API_TEST_BASE", backend_.base_url());
  }
  Install& AttachEngine(InstallWindow& window) {
    auto engine = std::make_unique<Install>(config_, run(), window_);
    Install& ref = *engine;
    window.SetEngine(std::move(engine));
    return ref;
  }

  fs::path files_;
  test_support::BackendProcess backend_{MIROLAN_BACKEND_BIN};
  std::optional<test_support::ScopedEnv> api_;
  std::optional<test_support::ScopedEnv> test_api_;
};

TEST_F(InstallWindowE2eTest, ModeOne_InstallsEverythingAndHandsOver) {
  ASSERT_TRUE(test_support::PackArchive(files_ / "MirolanStore.7z", test_support::StorePackage()));
  ASSERT_TRUE(test_support::PackArchive(files_ / "MirolanEngine.7z",
                                        test_support::PlainPackage("MirolanEngine")));
  StartBackend(nullptr);
  InstallWindow& window = MakeWindow();
  Install& engine = AttachEngine(window);
  // No step: the window installs and closes by itself (its texts: window_tests).
  EXPECT_EQ(WindowScript().Run(window, std::chrono::seconds(120)), 1) << "closed by the hand-over";
  EXPECT_EQ(engine.state(), Install::kFinished);
  EXPECT_EQ(run().error_code(), 0);
  EXPECT_EQ(run().ui_state_.load(), 3);
  EXPECT_TRUE(run().cancelled_.load()) << "the hand-over ends with the window's cancel";
  EXPECT_FALSE(ProductValue(L"Version").empty()) << "the product is installed";
  EXPECT_EQ(test_support::SetupRuns(root()).size(), 2u);
  EXPECT_FALSE(fs::exists(root() / "drive_c" / "MirolanData")) << "the data folder is removed";
  const std::vector<std::string> events = Events();
  for (const char* expected :
       {"dt_clck install_start_card install_btn", "dt_imp installing_card close_btn",
        "dt_imp_end installing_card close_btn", "dt_imp install_complete_card complete_btn",
        "dt_clck install_complete_card complete_btn"}) {
    EXPECT_NE(std::find(events.begin(), events.end(), expected), events.end()) << expected;
  }
  const auto complete = reports_.Events("dt_clck").back();
  EXPECT_EQ(complete["params"]["element_id"], "complete_btn");
  EXPECT_EQ(complete["params"]["legacy"], "1");
  // From the installing card's end on: the complete card shown, its automatic click, and at the
  // window's close the end of the card shown then, the complete card's, with legacy "0".
  const auto from = std::find(events.begin(), events.end(), "dt_imp_end installing_card close_btn");
  ASSERT_NE(from, events.end());
  std::vector<std::string> expected = {"dt_imp_end installing_card close_btn",
                                       "dt_imp_end installing_card mini_btn"};
  for (const std::string& row : CompleteCardToClose()) expected.push_back(row);
  EXPECT_EQ(std::vector<std::string>(from, events.end()), expected);
  EXPECT_EQ(reports_.Events("dt_imp_end").back()["params"]["legacy"], "0");
}

// Quitting while a slow download runs: the download is cancelled, the engine ends with code 9
// (its file wait shortened here), Exec returns after the worker ended and no notice reaches
// the window afterwards.
TEST_F(InstallWindowE2eTest, QuitConfirmedDuringDownload_CancelsTheInstallation) {
  const std::string content(4 << 20, 'x');
  {
    std::ofstream(dir_.path() / "slow.bin", std::ios::binary) << content;
  }
  http_test::HttpTestServer server;
  http_test::Resource resource;
  resource.file_path = (dir_.path() / "slow.bin").string();
  resource.rate_limit_bps = 64 << 10;
  server.AddResource("/slow.7z", resource);
  ASSERT_TRUE(server.Start());
  json reply = test_support::CompInfoReply(
      {test_support::ComponentEntry("MirolanStore", 1, "3.0.0.1")}, "3.0.0.1", "");
  json& store = reply["data"]["components"][0];
  store["url"] = server.Url("/slow.7z");
  store["size"] = content.size();
  store["md5"] = utils::Md5::ToHexLower(utils::Md5::Of(content.data(), content.size()));
  StartBackend(reply);

  box_answer_ = 1;
  InstallWindow& window = MakeWindow();
  Install& engine = AttachEngine(window);
  engine.SetSleepForTest([](std::chrono::steady_clock::duration) {});
  WindowScript script;
  script.Then("quit while downloading", [&] { Control("close_btn").Activate(); }, [&] {
    return server.RequestCount("GET") != 0 &&
           Control("installing_precent_label").GetText().find(L"正在下载岚舟坊组件") !=
               std::wstring::npos;
  });
  EXPECT_EQ(script.Run(window, std::chrono::seconds(60)), 1);
  // Exec joined the worker: the engine has ended.
  EXPECT_EQ(engine.state(), Install::kFinished);
  EXPECT_EQ(run().error_code(), 9);
  EXPECT_TRUE(run().cancelled_.load());
  EXPECT_TRUE(ProductValue(L"Version").empty());
  EXPECT_TRUE(reports_.Events("dt_error").empty())
      << "a cancelled run reports no failure";
  const auto confirm = reports_.Events("dt_clck").back();
  EXPECT_EQ(confirm["params"]["element_id"], "confirm_btn");
  EXPECT_EQ(confirm["params"]["source_card_id"], "installing_card");
  EXPECT_EQ(confirm["params"]["error_code"], "0");
  server.Stop();
}

}  // namespace
}  // namespace window_test
