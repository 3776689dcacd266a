// Driving the installer window in-process under the test's own display: a fresh machine root
// per test, the window built with answering boxes and shell services, and a script of steps run
// from inside the window's modal loop (Exec blocks until the window closes).
#pragma once

#include <glib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/env/product_env.h"
#include "common/log/logger.h"
#include "platform/base/wide.h"
#include "src/global_config/global_config.h"
#include "src/wrapper/install_window.h"
#include "tests/support/test_util/scoped_env.h"
#include "tests/support/test_util/scoped_machine_root.h"
#include "tests/support/test_util/report_recorder.h"
#include "tests/support/test_util/temp_dir.h"
#include "tests/support/ui_display/ui_display.h"

namespace window_test {

namespace fs = std::filesystem;
using mirolan::FeedbackGroupInfo;
using mirolan::GlobalConfig;
using mirolan::InstallWindow;
using mirolan::NotifyMessage;
using mirolan::RunState;
using mirolan::WindowServices;
using nlohmann::json;

// One box the window asked for.
struct ShownBox {
  std::wstring title;
  std::wstring content;
  std::wstring confirm;
  std::wstring cancel;
};

// Runs steps inside the window's modal loop: each step waits until its condition holds, then
// acts. When a condition is not met in time the window is closed and the step is named in a
// test failure.
//
// The condition is checked when the loop has nothing more urgent to do (test_support::
// WhenIdle): a check that takes long (xdotool asks the X server) never keeps the window from
// laying out and drawing, also on a busy machine.
class WindowScript {
 public:
  struct Step {
    std::string name;
    std::function<bool()> ready;
    std::function<void()> act;
  };

  WindowScript& Then(std::string name, std::function<void()> act,
                     std::function<bool()> ready = [] { return true; }) {
    steps_.push_back({std::move(name), std::move(ready), std::move(act)});
    return *this;
  }

  // Exec with the script; returns Exec's result.
  int Run(InstallWindow& window, std::chrono::seconds limit = std::chrono::seconds(60)) {
    window_ = &window;
    deadline_ = std::chrono::steady_clock::now() + limit;
    test_support::IdleChecks checks([this] { return Tick(); });
    const int result = window.Exec();
    window_ = nullptr;
    EXPECT_EQ(next_, steps_.size()) << "steps not reached, the first: "
                                    << (next_ < steps_.size() ? steps_[next_].name : "");
    return result;
  }

 private:
  // One check; true to be checked again.
  bool Tick() {
    if (window_ == nullptr) return true;
    if (next_ >= steps_.size()) {
      if (std::chrono::steady_clock::now() > deadline_ && !window_->IsClosed()) {
        ADD_FAILURE() << "the window did not close in time";
        window_->Close(-2);
      }
      return true;
    }
    Step& step = steps_[next_];
    if (step.ready()) {
      ++next_;
      step.act();
    } else if (std::chrono::steady_clock::now() > deadline_) {
      ADD_FAILURE() << "timed out waiting at step: " << step.name;
      next_ = steps_.size() + 1;
      window_->Close(-2);
    }
    return true;
  }

  std::vector<Step> steps_;
  size_t next_ = 0;
  InstallWindow* window_ = nullptr;
  std::chrono::steady_clock::time_point deadline_;
};

class WindowTest : public test_support::UiTest {
 protected:
  static constexpr char kNoBackend[] = "http://127.0.0.1:1";

  void SetUp() override {
    UiTest::SetUp();
    ASSERT_FALSE(dir_.path().empty());
    fs::create_directories(root());
    fs::create_directories(dir_.path() / "tmp");
    root_env_.emplace(root());
    tmp_env_.emplace("TMPDIR", (dir_.path() / "tmp").string());
    // The window asks the back end for the feedback group: a loopback port nobody listens on,
    // unless a test starts a back end of its own.
    api_env_.emplace("MIROLAN_API_BASE", kNoBackend);
    api_test_env_.emplace("MIROLAN_API_TEST_BASE", kNoBackend);
    ProductEnv::Instance().Init(L"Mirolan");
    Logger::Instance().OpenIn(dir_.path() / "log", "test");
    config_.install_dir_ = platform::WideFromPath(root() / "drive_c" / "Program Files" /
                                                  "Zorvane" / "Mirolan");
    config_.data_dir_ = platform::WideFromPath(root() / "drive_c" / "MirolanData");
    config_.component_dir_ =
        platform::WideFromPath(root() / "drive_c" / "MirolanData" / "Component");
  }
  void TearDown() override {
    window_.reset();
    Logger::Instance().Close();
    api_test_env_.reset();
    api_env_.reset();
    tmp_env_.reset();
    root_env_.reset();
  }

  fs::path root() const { return dir_.path() / "root"; }
  RunState& run() { return config_.run_state(); }

  // The window with services that record and answer as the test says.
  InstallWindow& MakeWindow() {
    WindowServices services;
    services.message_box = [this](ui::HWND, std::wstring_view title, std::wstring_view content,
                                  const FeedbackGroupInfo&, std::wstring_view confirm,
                                  std::wstring_view cancel) {
      boxes_.push_back({std::wstring(title), std::wstring(content), std::wstring(confirm),
                        std::wstring(cancel)});
      if (on_box_) on_box_();
      return box_answer_;
    };
    services.feedback_box = [this](ui::HWND, const FeedbackGroupInfo& group) {
      ++feedback_boxes_;
      feedback_box_group_ = group;
      return 0;
    };
    services.browse_folder = [this](ui::HWND) { return browse_answer_; };
    services.open_url = [this](const std::string& url) { opened_.push_back(url); };
    // Whether the store runs is the test's to say.
    services.store_running = [this] { return store_running_(); };
    window_ = std::make_shared<InstallWindow>(config_, std::move(services));
    return *window_;
  }

  ui::Control& Control(const char* name) {
    ui::Control* control = window_->FindControl(name);
    EXPECT_NE(control, nullptr) << name;
    return *control;
  }
  bool Shown() const { return window_ && ui::FindWindowW(L"mirolan_install", nullptr) != nullptr; }

  // Every usage event recorded so far as "event card element".
  std::vector<std::string> Events(const std::string& only_card = "") const {
    std::vector<std::string> rows;
    for (const json& event : reports_.Events()) {
      const json& params = event.at("params");
      if (!params.contains("card_id")) {
        rows.push_back(event.at("event").get<std::string>());
        continue;
      }
      const std::string card = params.at("card_id");
      if (!only_card.empty() && card != only_card) continue;
      rows.push_back(event.at("event").get<std::string>() + " " + card + " " +
                     params.value("element_id", std::string()));
    }
    return rows;
  }
  size_t EventCount() const { return reports_.Events().size(); }
  // The automatic way through the complete card to the window's close, as Events() gives it:
  // its exposures, the complete click (legacy "1") and the exposures' end at the close.
  static std::vector<std::string> CompleteCardToClose() {
    return {"dt_imp install_complete_card close_btn",
            "dt_imp install_complete_card mini_btn",
            "dt_imp install_complete_card complete_btn",
            "dt_clck install_complete_card complete_btn",
            "dt_imp_end install_complete_card close_btn",
            "dt_imp_end install_complete_card mini_btn",
            "dt_imp_end install_complete_card complete_btn"};
  }

  test_support::TempDir dir_{"mirolan-window"};
  GlobalConfig config_{{"MirolanInstaller.exe"}, {}};
  std::shared_ptr<InstallWindow> window_;
  std::vector<ShownBox> boxes_;
  int box_answer_ = 0;
  std::function<void()> on_box_;
  int feedback_boxes_ = 0;
  FeedbackGroupInfo feedback_box_group_;  // the group the last feedback box was given
  std::optional<fs::path> browse_answer_;
  std::vector<std::string> opened_;
  test_support::ReportRecorder reports_;
  std::function<bool()> store_running_ = [] { return true; };

 private:
  std::optional<test_support::ScopedMachineRoot> root_env_;
  std::optional<test_support::ScopedEnv> tmp_env_;
  std::optional<test_support::ScopedEnv> api_env_;
  std::optional<test_support::ScopedEnv> api_test_env_;
};

}  // namespace window_test
