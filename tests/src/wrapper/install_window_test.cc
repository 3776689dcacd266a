// The installer window driven in-process on the test's own display: its cards and their sizes,
// the options, the progress and error texts, the quit confirmation, the folder picker's drive
// advice, the links, install mode 1, and notices and cancels from other threads.
#include "src/wrapper/install_window.h"

#include <atomic>
#include <thread>

#include <fstream>

#include "common/utils/registry.h"
#include "platform/base/wide.h"
#include "platform/machine/drive_table.h"
#include "platform/registry/registry.h"
#include "src/wrapper/install_window_texts.h"
#include "src/wrapper/window_caption.h"
#include "tests/src/wrapper/window_test_support.h"
#include "tests/src/wrapper/wrapper_test_support.h"

namespace window_test {
namespace {

using wrapper_test::CountingEngine;

// The window's size on the display, from the X server.
ui::Size DisplayedSize(InstallWindow& window) {
  // Asks xdotool on the test display for the window's geometry. The native handle is passed as its
  // decimal integer value, which is the form xdotool takes a window id in.
  const auto out = test_support::RunOnDisplay(
      {"xdotool", "getwindowgeometry",
       std::to_string(reinterpret_cast<uintptr_t>(window.GetHWND()))});
  // If the output has no "Geometry: " part, or sscanf reads nothing, the size stays as ui::Size
  // constructs it. A window the X server does not know then fails every SizeIs comparison instead
  // of aborting the run.
  ui::Size size;
  const size_t at = out.out.find("Geometry: ");
  // sscanf starts at the found prefix and matches that prefix again literally, so "Geometry:
  // 664x480" yields width 664 and height 480.
  if (at != std::string::npos) std::sscanf(out.out.c_str() + at, "Geometry: %dx%d", &size.width, &size.height);
  return size;
}

// Holds only when the window's own client size and the size the X server shows both equal
// `expected`. Used as a step condition, it makes a step wait until a resize has reached the
// display, not just the window object.
bool SizeIs(InstallWindow& window, ui::Size expected) {
  const ui::Size client = window.GetClientSize();
  const ui::Size shown = DisplayedSize(window);
  return client.width == expected.width && client.height == expected.height &&
         shown.width == expected.width && shown.height == expected.height;
}

// Builds a notice as the engine would send it; leaving `percent` or `type` out keeps them empty.
// For example, a "download" notice with no percent is shown as 0.00% in ProgressAndErrorTexts.
NotifyMessage Notice(const char* state, std::optional<double> percent = {},
                     std::optional<ComponentType> type = {}) {
  NotifyMessage message;
  message.state = state;
  message.percent = percent;
  message.type = type;
  return message;
}

// Fixture for the in-process window cases. The engine is a CountingEngine, so every case can check
// how often it was run and cancelled without doing any real installation.
class InstallWindowTest : public WindowTest {
 protected:
  // The window with a counting engine that sends `notices` when it runs.
  InstallWindow& MakeWindowWithEngine(std::vector<std::string> notices = {}) {
    // The window comes from the base fixture's MakeWindow, and the engine is built from the same
    // `config_` and `window_`, so both work on the shared settings and run state.
    InstallWindow& window = MakeWindow();
    auto engine = std::make_unique<CountingEngine>(config_, window_);
    engine->notices = std::move(notices);
    // A raw pointer is kept before ownership moves to the window, so the case can read `runs` and
    // `cancels` later. Each call overwrites it, which the looping cases rely on after
    // `window_.reset()`.
    engine_ = engine.get();
    window.SetEngine(std::move(engine));
    return window;
  }
  CountingEngine* engine_ = nullptr;
};

// Checks the first card against the skin and the default settings, then toggles the agreement
// twice. Each step's action runs only once its condition (the last lambda) holds.
TEST_F(InstallWindowTest, StartCard_AsTheSkinAndTheSettingsSay) {
  InstallWindow& window = MakeWindowWithEngine();
  WindowScript script;
  script
      .Then("shown", [&] {
        // Compares against the constant and against the X geometry, so a skin size the display
        // never applied also fails.
        EXPECT_TRUE(SizeIs(window, mirolan::kInstallWindowSize));
        EXPECT_EQ(window.GetTitle(), L"卓岚岚舟坊");
        EXPECT_EQ(test_support::IconSummary(test_support::WindowIcon(window.GetHWND())),
                  "16x16 32x32 48x48");
        EXPECT_FALSE(Control("title_tag_label").IsVisible());
        EXPECT_FALSE(Control("main_logo_tag_label").IsVisible());
        // Pixel offsets of the minimise button as the start card lays it out.
        EXPECT_EQ(Control("mini_btn").GetPadding().left, 498);
        EXPECT_EQ(Control("mini_btn").GetPadding().top, 16);
        EXPECT_TRUE(Control("main_logo_card").IsVisible());
        EXPECT_FALSE(Control("app_logo_card").IsVisible());
        EXPECT_TRUE(Control("install_start_card").IsVisible());
        EXPECT_FALSE(Control("custom_install_card").IsVisible());
        EXPECT_FALSE(Control("installing_card").IsVisible());
        EXPECT_FALSE(Control("install_btn").IsEnabled());
        EXPECT_EQ(Control("install_btn").GetTextColor(), 0xFFA9A9A9u);
        EXPECT_EQ(Control("install_btn").GetStateImages().normal, "img/main_btn_disable.png");
        EXPECT_EQ(Control("install_path_edit").GetText(), config_.install_dir_);
        EXPECT_FALSE(Control("authorize_option").IsSelected());
        for (const char* option : {"start_menu_option", "desktop_link_option", "auto_start_option"}) {
          EXPECT_TRUE(Control(option).IsSelected()) << option;
        }
        // ui_state_ is 0 on the start card. Later cases see 1 with the custom options open, 2
        // while installing and 3 at the complete card.
        EXPECT_EQ(run().ui_state_.load(), 0);
        EXPECT_FALSE(Control("install_btn").Activate()) << "disabled until the terms are accepted";
      }, [&] { return Shown(); })
      .Then("agreement ticked", [&] { Control("authorize_option").Activate(); })
      .Then("button enabled", [&] {
        EXPECT_TRUE(config_.agreement_selected_.load());
        EXPECT_EQ(Control("install_btn").GetTextColor(), 0xFFFFFFFFu);
        EXPECT_EQ(Control("install_btn").GetStateImages().normal, "img/main_btn_normal.png");
        EXPECT_EQ(Control("install_btn").GetStateImages().hover, "img/main_btn_hover.png");
        // Unticks again in the same step; the next step waits for the button to be disabled before
        // it checks the setting.
        Control("authorize_option").Activate();
      }, [&] { return Control("install_btn").IsEnabled(); })
      .Then("button disabled again", [&] {
        EXPECT_FALSE(config_.agreement_selected_.load());
        // The minimise click is recorded as a click event even though Cancel closes the window
        // right after.
        Control("mini_btn").Activate();
        window.Cancel();
      }, [&] { return !Control("install_btn").IsEnabled(); });
  // 1 is what every window close in this file yields from Run, whichever path closed it.
  EXPECT_EQ(script.Run(window), 1);
  EXPECT_EQ(engine_->runs.load(), 0);
  // Order of events: four exposures when the card shows, two agreement clicks, the minimise click,
  // then the four matching ends at close. The custom card was never opened, so none of its options
  // appear.
  EXPECT_EQ(Events(), (std::vector<std::string>{
                          "dt_imp install_start_card install_btn",
                          "dt_imp install_start_card authorize_option",
                          "dt_imp install_start_card terms_label",
                          "dt_imp install_start_card expand_btn",
                          "dt_clck install_start_card authorize_option",
                          "dt_clck install_start_card authorize_option",
                          "dt_clck install_start_card mini_btn",
                          "dt_imp_end install_start_card install_btn",
                          "dt_imp_end install_start_card authorize_option",
                          "dt_imp_end install_start_card terms_label",
                          "dt_imp_end install_start_card expand_btn"}));
  // Three clicks: two on the agreement and one on minimise. The `setup` field carries the value
  // after the click, so tick gives "enable" and untick gives "disable".
  const auto clicks = reports_.Events("dt_clck");
  ASSERT_EQ(clicks.size(), 3u);
  EXPECT_EQ(clicks[0]["params"]["setup"], "enable");
  EXPECT_EQ(clicks[1]["params"]["setup"], "disable");
}

// A product already installed: no card is used; the complete card's events, the automatic
// complete click and the hand-over, and the window closes as soon as its loop runs.
TEST_F(InstallWindowTest, AlreadyInstalled_HandsOverAndClosesAtOnce) {
  // A Version value under the registry key of priority 1, together with both executables in that
  // component folder, is what makes the window treat the product as already installed.
  ProductEnv& env = ProductEnv::Instance();
  ASSERT_TRUE(utils::WriteRegString(platform::HKEY_LOCAL_MACHINE, env.RegistryKey(1), L"Version",
                                    L"2.3.4.5"));
  const fs::path store_dir = platform::PathFromWide(env.ComponentInstallDir(1));
  std::ofstream(store_dir / "MirolanStore.exe") << "store";
  std::ofstream(store_dir / "Mirolan.exe") << "engine";
  InstallWindow& window = MakeWindowWithEngine();
  // A script with no steps: the window must close by itself, because Run has nothing to do that
  // would cancel it.
  EXPECT_EQ(WindowScript().Run(window), 1);
  // The hand-over skips the engine entirely, yet ui_state_ still reaches 3 and the run is marked
  // cancelled.
  EXPECT_EQ(engine_->runs.load(), 0);
  EXPECT_EQ(run().ui_state_.load(), 3);
  EXPECT_TRUE(run().cancelled_.load());
  EXPECT_EQ(Events(), CompleteCardToClose());
  const auto exposures = reports_.Events("dt_imp");
  // Exposure and click carry legacy "1"; the closing end event carries "0".
  EXPECT_EQ(exposures[0]["params"]["legacy"], "1");
  EXPECT_EQ(reports_.Events("dt_clck")[0]["params"]["legacy"], "1");
  EXPECT_EQ(reports_.Events("dt_imp_end")[0]["params"]["legacy"], "0");
}

// An app of the install description shows its own logo card and the app button's images.
TEST_F(InstallWindowTest, AppMode_AppCardAndAppButton) {
  // A non-empty app id switches the window to app mode; its display name becomes the caption and
  // the name in the app card's texts.
  config_.app_id_ = "com.example.game";
  config_.display_name_ = "某游戏";
  InstallWindow& window = MakeWindowWithEngine();
  WindowScript script;
  script.Then("shown", [&] {
    EXPECT_EQ(window.GetTitle(), L"某游戏");
    EXPECT_FALSE(Control("main_logo_card").IsVisible());
    EXPECT_TRUE(Control("app_logo_card").IsVisible());
    EXPECT_EQ(Control("app_install_name_label").GetText(), L"某游戏");
    EXPECT_EQ(Control("app_install_tips_label").GetText(), L"安装卓岚岚舟坊，在电脑端使用某游戏");
    // App mode uses its own button image family in both the disabled and enabled states.
    EXPECT_EQ(Control("install_btn").GetStateImages().normal, "img/main_app_btn_disable.png");
    Control("authorize_option").Activate();
    EXPECT_EQ(Control("install_btn").GetStateImages().normal, "img/main_app_btn_normal.png");
    EXPECT_EQ(Control("install_btn").GetStateImages().hover, "img/main_app_btn_hover.png");
    window.Cancel();
  }, [&] { return Shown(); });
  script.Run(window);
}

// The expand button and label open and close the custom options; the window grows to 664x580
// and back; installing from there returns to 664x480 before the installing card shows.
TEST_F(InstallWindowTest, CustomCard_SizesImagesEventsAndInstallFromThere) {
  // The engine sends "start" when run, so the installing card receives a notice once installation
  // begins.
  InstallWindow& window = MakeWindowWithEngine({"start"});
  WindowScript script;
  script
      .Then("open", [&] { Control("expand_label").Activate(); }, [&] { return Shown(); })
      .Then("opened", [&] {
        // State 1 while the custom options are open; the start card stays visible under them.
        EXPECT_EQ(run().ui_state_.load(), 1);
        EXPECT_TRUE(Control("custom_install_card").IsVisible());
        EXPECT_TRUE(Control("install_start_card").IsVisible());
        EXPECT_EQ(Control("main_card").GetBkImage(), "img/bkg_custom_install.png");
        EXPECT_EQ(Control("expand_btn").GetStateImages().normal, "img/expand_up_btn_normal.png");
        EXPECT_EQ(Control("expand_btn").GetStateImages().hover, "img/expand_up_btn_hover.png");
        // Collapses the options; the next step waits for the smaller size before checking the
        // closed state.
        Control("expand_btn").Activate();
      }, [&] { return SizeIs(window, mirolan::kCustomInstallWindowSize); })
      .Then("closed", [&] {
        EXPECT_EQ(run().ui_state_.load(), 0);
        EXPECT_FALSE(Control("custom_install_card").IsVisible());
        EXPECT_EQ(Control("main_card").GetBkImage(), "img/bkg_main.png");
        EXPECT_EQ(Control("expand_btn").GetStateImages().normal, "img/expand_down_btn_normal.png");
        // Reopens the options; the following step waits for the larger size before it installs
        // from there.
        Control("expand_btn").Activate();
      }, [&] { return SizeIs(window, mirolan::kInstallWindowSize); })
      .Then("install from the options", [&] {
        Control("authorize_option").Activate();
        // Installing from the custom card must first shrink the window back to 664x480; the next
        // step waits for that size and for one engine run.
        Control("install_btn").Activate();
      }, [&] { return SizeIs(window, mirolan::kCustomInstallWindowSize); })
      .Then("installing", [&] {
        // State 2: only the installing card and its two carousel cards are visible, and the
        // background image is the plain one again.
        EXPECT_EQ(run().ui_state_.load(), 2);
        EXPECT_FALSE(Control("custom_install_card").IsVisible());
        EXPECT_FALSE(Control("install_start_card").IsVisible());
        EXPECT_FALSE(Control("main_logo_card").IsVisible());
        EXPECT_TRUE(Control("installing_card").IsVisible());
        EXPECT_TRUE(Control("carousel_card_0").IsVisible());
        EXPECT_TRUE(Control("carousel_card_1").IsVisible());
        EXPECT_EQ(Control("main_card").GetBkImage(), "img/bkg_main.png");
        window.Cancel();
      }, [&] { return SizeIs(window, mirolan::kInstallWindowSize) && engine_->runs.load() == 1; });
  script.Run(window);
  // Taken after Run, so it also holds the events of the window's close.
  const std::vector<std::string> events = Events();
  // From the install click on: the start card's ends, the options' ends, the installing card.
  const auto from = std::find(events.begin(), events.end(), "dt_clck install_start_card install_btn");
  ASSERT_NE(from, events.end());
  // The nine events right after the install click: four start card ends, three custom option ends,
  // then the installing card's two exposures.
  EXPECT_EQ(std::vector<std::string>(from + 1, from + 10),
            (std::vector<std::string>{"dt_imp_end install_start_card install_btn",
                                      "dt_imp_end install_start_card authorize_option",
                                      "dt_imp_end install_start_card terms_label",
                                      "dt_imp_end install_start_card expand_btn",
                                      "dt_imp_end custom_install_card start_menu_option",
                                      "dt_imp_end custom_install_card desktop_link_option",
                                      "dt_imp_end custom_install_card auto_start_option",
                                      "dt_imp installing_card close_btn",
                                      "dt_imp installing_card mini_btn"}));
  // Three clicks: the expand label at the start plus the two expand_btn clicks.
  EXPECT_EQ(std::count(events.begin(), events.end(), "dt_clck install_start_card expand_btn"), 3);
}

// Each option's click reports its new value and changes the setting; the installation takes
// the folder and the three options from the controls.
TEST_F(InstallWindowTest, Options_ClickedValuesReachTheSettingsAndTheEngine) {
  // One step opens the options and clears all three; the next changes one back and starts the
  // install.
  InstallWindow& window = MakeWindowWithEngine();
  WindowScript script;
  script
      .Then("untick all three", [&] {
        Control("expand_label").Activate();
        for (const char* option : {"start_menu_option", "desktop_link_option", "auto_start_option"}) {
          // The three options are enabled, so each Activate returns true; each click flips a
          // setting that was on by default.
          EXPECT_TRUE(Control(option).Activate()) << option;
        }
      }, [&] { return Shown(); })
      .Then("unticked", [&] {
        EXPECT_FALSE(config_.create_start_menu_link_.load());
        // The desktop link and auto-start settings hold integers, so 0 means off.
        EXPECT_EQ(config_.create_desktop_link_.load(), 0);
        EXPECT_EQ(config_.auto_start_market_.load(), 0);
        // Turns auto-start back on, giving the one "enable" click in the list below.
        EXPECT_TRUE(Control("auto_start_option").Activate());
        // Clicking before the agreement is ticked must not start anything; the engine run count
        // checked in the next step stays at one.
        Control("install_btn").Activate();  // still disabled: nothing happens
        Control("authorize_option").Activate();
        Control("install_btn").Activate();
      }, [&] { return !Control("start_menu_option").IsSelected(); })
      .Then("started", [&] { window.Cancel(); }, [&] { return engine_->runs.load() == 1; });
  script.Run(window);
  // The settings after the install start match the options' final state: start menu and desktop
  // off, auto-start on.
  EXPECT_FALSE(config_.create_start_menu_link_.load());
  EXPECT_EQ(config_.create_desktop_link_.load(), 0);
  EXPECT_EQ(config_.auto_start_market_.load(), 1);
  std::vector<std::pair<std::string, std::string>> clicks;
  // Keeps only the custom card's clicks as (element, new value) pairs, in the order they were
  // clicked.
  for (const json& e : reports_.Events("dt_clck")) {
    if (e["params"]["card_id"] == "custom_install_card") {
      clicks.emplace_back(e["params"]["element_id"], e["params"]["setup"]);
    }
  }
  EXPECT_EQ(clicks, (std::vector<std::pair<std::string, std::string>>{
                        {"start_menu_option", "disable"},
                        {"desktop_link_option", "disable"},
                        {"auto_start_option", "disable"},
                        {"auto_start_option", "enable"}}));
}

// The progress line and bar for each notice, at the progress scale of a plain install (1.0)
// and of an app of install priority 1 (0.18); errors in red with the message of the exit code.
TEST_F(InstallWindowTest, ProgressAndErrorTexts) {
  // One case: install priority, the notice to send, the exit code preset on the run, the expected
  // line, the expected bar value (-1 means not checked) and whether the line is in the error
  // colour.
  struct Case {
    int priority;
    NotifyMessage notice;
    int error_code;
    const wchar_t* text;
    int bar;
    bool red;
  };
  // Priority 1 scales progress by 0.18, so download 50 gives 9.00% and bar 9, and install gives
  // bar 18 instead of 100. 33.333 prints as 33.33% and bar 33. A missing percent prints 0.00%.
  // Error lines come from the preset exit code; code 8 gives an empty line.
  const Case cases[] = {
      {0, Notice("download", 50.0), 0, L"50.00% 正在下载岚舟坊组件，请稍后...", 50, false},
      {1, Notice("download", 50.0), 0, L"9.00% 正在下载岚舟坊组件，请稍后...", 9, false},
      {0, Notice("download"), 0, L"0.00% 正在下载岚舟坊组件，请稍后...", 0, false},
      {0, Notice("download", 33.333, ComponentType::kEngine), 0,
       L"33.33% 正在下载虚拟化组件，请稍后...", 33, false},
      {0, Notice("install", {}, ComponentType::kEngine), 0, L"正在安装虚拟化组件，请稍后...", 100,
       false},
      {1, Notice("install", {}, ComponentType::kEngine), 0, L"正在安装虚拟化组件，请稍后...", 18,
       false},
      {0, Notice("install"), 0, L"正在安装岚舟坊组件，请稍后...", 100, false},
      {0, Notice("install", {}, ComponentType::kHybridCloud), 0, L"正在安装Other，请稍后...", 100,
       false},
      {0, Notice("error"), 2, L"网络下载失败，请检查网络后重新安装", -1, true},
      {0, Notice("error"), 5, L"安装失败，请重试", -1, true},
      {0, Notice("error"), 8, L"", -1, true},
      {0, Notice("start"), 0, L"0.00% 正在下载，请稍后...", 0, false},
  };
  // Every case builds a fresh window on the same fixture, so the shared run and settings state is
  // reset first.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.notice.state) + " " +
                 std::to_string(c.priority) + " " + std::to_string(c.error_code));
    boxes_.clear();
    config_.install_priority_ = c.priority;
    run().SetErrorCode(c.error_code);
    run().cancelled_ = false;
    run().ui_state_ = 0;
    // dt_error events pile up across cases, so each case measures only the difference.
    const size_t errors_before = reports_.Events("dt_error").size();
    InstallWindow& window = MakeWindowWithEngine();
    WindowScript script;
    script
        .Then("install", [&] { Control("authorize_option").Activate();
                               Control("install_btn").Activate(); },
              [&] { return Shown(); })
        .Then("notice", [&] { window.OnNotify(c.notice); },
              [&] { return Control("installing_card").IsVisible(); })
        .Then("shown", [&] {
          EXPECT_EQ(Control("installing_precent_label").GetText(), c.text);
          if (c.bar >= 0) {
            EXPECT_EQ(Control("installing_progress").GetValue(), c.bar);
          }
          EXPECT_EQ(Control("installing_precent_label").GetTextColor() == mirolan::kErrorTextColor,
                    c.red);
          EXPECT_TRUE(Control("installing_card").IsVisible()) << "the card stays";
          window.Cancel();
        }, [&] { return Control("installing_precent_label").GetText() == c.text; });
    script.Run(window);
    // Only an "error" notice sends a dt_error report, and exactly one.
    EXPECT_EQ(reports_.Events("dt_error").size() - errors_before,
              c.notice.state == "error" ? 1u : 0u);
    // Destroys this case's window before the next MakeWindowWithEngine replaces `engine_`.
    window_.reset();
  }
}

// The quit confirmation names the product; cancelled, the window and the installation go on;
// confirmed, the installation is cancelled and the window closes; its events name the card.
TEST_F(InstallWindowTest, QuitConfirmation_Answers) {
  // `answer` is the preset result of the fake box: -1 and 0 leave the window open, and only 1
  // closes it.
  struct Case {
    int answer;
    bool closes;
    const char* click;
  };
  for (const Case c : {Case{-1, false, "cancel_btn"}, Case{0, false, "close_btn"},
                       Case{1, true, "confirm_btn"}}) {
    SCOPED_TRACE(c.answer);
    boxes_.clear();
    // Reports are cleared so Events gives this case's events alone.
    reports_.Clear();
    run().cancelled_ = false;
    box_answer_ = c.answer;
    InstallWindow& window = MakeWindowWithEngine();
    WindowScript script;
    script.Then("close button", [&] { Control("close_btn").Activate(); }, [&] { return Shown(); });
    // When the box does not close the window, a second step closes it with Cancel, so Run returns
    // 1 in all three cases.
    if (!c.closes) script.Then("still open", [&] { window.Cancel(); });
    EXPECT_EQ(script.Run(window), 1);
    // The close button asks exactly once, whatever the answer.
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].title, L"退出安装");
    EXPECT_EQ(boxes_[0].content, L"确定要退出安装卓岚岚舟坊程序吗？");
    EXPECT_EQ(boxes_[0].confirm, L"退出");
    EXPECT_EQ(boxes_[0].cancel, L"取消");
    const std::vector<std::string> quit = Events("quit_install_card");
    // The quit card: its three exposures, the click that matches the answer, then its three ends.
    EXPECT_EQ(quit, (std::vector<std::string>{
                        "dt_imp quit_install_card close_btn", "dt_imp quit_install_card confirm_btn",
                        "dt_imp quit_install_card cancel_btn",
                        std::string("dt_clck quit_install_card ") + c.click,
                        "dt_imp_end quit_install_card close_btn",
                        "dt_imp_end quit_install_card confirm_btn",
                        "dt_imp_end quit_install_card cancel_btn"}));
    // Every quit card event names the card it was opened from.
    for (const json& e : reports_.Events()) {
      if (e["params"].value("card_id", "") == "quit_install_card") {
        EXPECT_EQ(e["params"]["source_card_id"], "install_start_card");
      }
    }
    const std::vector<std::string> start_card = Events("install_start_card");
    // Index 4 follows the start card's four exposures, so the close click is the first event after
    // the card showed.
    EXPECT_EQ(start_card.at(4), "dt_clck install_start_card close_btn");
    // The cancelled flag is set in every case, either by the confirmed quit or by the later
    // Cancel, so it alone cannot tell the answers apart.
    EXPECT_TRUE(run().cancelled_.load()) << "every close cancels";
    window_.reset();
  }
}

// On the installing card the confirmed quit carries the error code and the duration so far,
// and the quit box names the app of install priority 1.
TEST_F(InstallWindowTest, QuitConfirmation_WhileInstalling) {
  // Priority 1 with an app: the quit box text names the app instead of the product.
  config_.install_priority_ = 1;
  config_.app_id_ = "com.example.game";
  config_.display_name_ = "某游戏";
  box_answer_ = 1;
  InstallWindow& window = MakeWindowWithEngine({"start"});
  WindowScript script;
  script
      .Then("install", [&] { Control("authorize_option").Activate();
                             Control("install_btn").Activate(); }, [&] { return Shown(); })
      .Then("quit", [&] { Control("close_btn").Activate(); },
            [&] { return engine_->runs.load() == 1; });
  EXPECT_EQ(script.Run(window), 1);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].content, L"确定要退出安装某游戏程序吗？");
  const auto clicks = reports_.Events("dt_clck");
  bool seen = false;
  for (const json& e : clicks) {
    if (e["params"]["element_id"] != "confirm_btn") continue;
    seen = true;
    EXPECT_EQ(e["params"]["source_card_id"], "installing_card");
    // The confirm click carries the run's error code, "0" here, and a duration field.
    EXPECT_EQ(e["params"]["error_code"], "0");
    EXPECT_TRUE(e["params"].contains("duration_time"));
  }
  EXPECT_TRUE(seen);
  // At least one cancel: the confirmed quit cancels the engine, and closing may cancel it again.
  EXPECT_GE(engine_->cancels.load(), 1);
  // The window's end: the installing card's buttons.
  EXPECT_EQ(Events("installing_card").back(), "dt_imp_end installing_card mini_btn");
}

// The same with the real boxes: the quit box's texts over the window, cancelled, then confirmed;
// the drive advice box with its single button.
TEST_F(InstallWindowTest, RealBoxes_QuitConfirmationAndDriveAdvice) {
  // MIROLAN_DRIVES maps the letter D to a temporary folder, so the folder picker can land on a
  // second drive.
  const fs::path drive_d = dir_.path() / "d";
  fs::create_directories(drive_d);
  test_support::ScopedEnv drives("MIROLAN_DRIVES", "D=" + drive_d.string());
  config_.install_drive_letter_ = L'C';
  WindowServices services = WindowServices::Defaults();
  // Only the folder picker is faked; the message boxes are the window's real ones.
  services.browse_folder = [&](ui::HWND) { return std::optional<fs::path>(drive_d / "Games"); };
  window_ = std::make_shared<InstallWindow>(config_, services);
  InstallWindow& window = *window_;
  constexpr wchar_t kBox[] = L"mirolan_install_messagebox";
  std::vector<std::wstring> seen;
  // Arms a handler for the next box with this window class: it records caption, text and button
  // count (2 when cancel is visible, else 1), then clicks `button`. It must be armed before the
  // action that opens the box.
  const auto answer = [&](const char* button) {
    test_support::AtWindow(kBox, [&seen, button](ui::Window& box) {
      seen.push_back(box.FindControl("title_label")->GetText() + L"|" +
                     box.FindControl("content_label")->GetText() + L"|" +
                     (box.FindControl("cancel_btn")->IsVisible() ? L"2" : L"1"));
      EXPECT_TRUE(box.FindControl(button)->Activate());
    });
  };
  WindowScript script;
  // Browsing to D while C is the install drive opens the advice box with its single button.
  script.Then("advice", [&] {
    Control("expand_label").Activate();
    answer("confirm_btn");
    Control("browse_btn").Activate();
  }, [&] { return Shown(); })
  .Then("quit cancelled", [&] {
    answer("cancel_btn");
    Control("close_btn").Activate();
  }, [&] { return seen.size() == 1; })
  .Then("quit confirmed", [&] {
    answer("confirm_btn");
    Control("close_btn").Activate();
  }, [&] { return seen.size() == 2 && !run().cancelled_.load(); });
  EXPECT_EQ(script.Run(window), 1);
  EXPECT_EQ(seen, (std::vector<std::wstring>{
                      L"安装建议|" + mirolan::DriveAdviceText(L'D', L'C') + L"|1",
                      L"退出安装|确定要退出安装卓岚岚舟坊程序吗？|2",
                      L"退出安装|确定要退出安装卓岚岚舟坊程序吗？|2"}));
  EXPECT_TRUE(run().cancelled_.load());
}

// A display name of 300,000 characters (the install description sets no bound): the window's
// caption, the app card and the real quit box show its first 64 characters, and the window and
// the box keep their skin's sizes, so the box stays on the screen and can be answered.
TEST_F(InstallWindowTest, LongDisplayName_CaptionsAndTextsShowItsFirst64Characters) {
  // 300,000 characters cycling through 2000 code points from L'一', so the name is both long and
  // varied.
  std::wstring long_name;
  for (int i = 0; i < 300000; ++i) long_name += static_cast<wchar_t>(L'一' + i % 2000);
  // The expected shown text: the name's first kMaxShownNameChars characters.
  const std::wstring shown = long_name.substr(0, mirolan::kMaxShownNameChars);
  config_.install_priority_ = 1;
  config_.app_id_ = "com.example.game";
  config_.display_name_ = platform::WideToUtf8(long_name);
  // Default services give the real quit box, whose size is measured below.
  window_ = std::make_shared<InstallWindow>(config_, WindowServices::Defaults());
  InstallWindow& window = *window_;
  std::wstring window_caption;
  ui::Size window_client;
  ui::Size window_shown;
  std::wstring app_name;
  std::wstring box_caption;
  std::wstring box_text;
  ui::Size box_size;
  ui::Size box_shown;
  WindowScript script;
  script.Then("quit", [&] {
    // Inside the handler the box is open, so its caption, text, client size and X geometry are
    // read before the confirm click closes it and the window.
    test_support::AtWindow(L"mirolan_install_messagebox", [&](ui::Window& box) {
      box_caption = box.GetTitle();
      box_text = box.FindControl("content_label")->GetText();
      box_size = box.GetClientSize();
      const auto out = test_support::RunOnDisplay(
          {"xdotool", "getwindowgeometry",
           std::to_string(reinterpret_cast<uintptr_t>(box.GetHWND()))});
      const size_t at = out.out.find("Geometry: ");
      if (at != std::string::npos) {
        std::sscanf(out.out.c_str() + at, "Geometry: %dx%d", &box_shown.width, &box_shown.height);
      }
      EXPECT_TRUE(box.FindControl("confirm_btn")->Activate());
    });
    // Read before the close click, since that click opens the modal box and its confirm closes the
    // window.
    window_caption = window.GetTitle();
    window_client = window.GetClientSize();
    window_shown = DisplayedSize(window);
    app_name = Control("app_install_name_label").GetText();
    Control("close_btn").Activate();
  }, [&] { return Shown(); });
  EXPECT_EQ(script.Run(window), 1);
  EXPECT_EQ(window_caption, shown);
  // The window keeps 664x480 and the box keeps 464x220 on the display despite the long texts.
  EXPECT_EQ(window_client.width, 664);
  EXPECT_EQ(window_client.height, 480);
  EXPECT_EQ(window_shown.width, 664);
  EXPECT_EQ(window_shown.height, 480);
  EXPECT_EQ(app_name, shown);
  EXPECT_EQ(box_caption, shown);
  EXPECT_EQ(box_text, mirolan::QuitConfirmText(shown));
  EXPECT_EQ(box_size.width, 464);
  EXPECT_EQ(box_size.height, 220);
  EXPECT_EQ(box_shown.width, 464);
  EXPECT_EQ(box_shown.height, 220);
}

// The folder picker: the edit shows <folder>/Mirolan; a folder on a drive that is neither the
// recommended solid-state drive nor another one gets the advice box naming both letters.
TEST_F(InstallWindowTest, Browse_FolderAndDriveAdvice) {
  // D is mapped to a temporary folder, while C is both the install drive and the only solid-state
  // drive.
  const fs::path drive_d = dir_.path() / "d";
  fs::create_directories(drive_d);
  test_support::ScopedEnv drives("MIROLAN_DRIVES", "D=" + drive_d.string());
  config_.install_drive_letter_ = L'C';
  config_.ssd_drive_letters_ = {L'C'};
  // Dereferenced directly: the display's C drive folder must exist for these cases.
  const fs::path drive_c = *platform::DriveFolder(L'C');
  struct Case {
    std::optional<fs::path> chosen;
    std::optional<std::wstring> edit;  // none: unchanged
    bool advice;
  };
  // D: the edit gets \Mirolan appended and the advice box shows. C: the path changes but no box
  // shows. Cancelled picker: nothing changes. A path under /proc: the edit keeps its old text and
  // no box shows.
  const Case cases[] = {
      {drive_d / "Games", platform::WideFromPath(drive_d / "Games" / "Mirolan"), true},
      {drive_c / "Apps" / "New", platform::WideFromPath(drive_c / "Apps" / "New" / "Mirolan"),
       false},
      {std::nullopt, std::nullopt, false},
      {fs::path("/proc/no/such/folder"), std::nullopt, false},
  };
  InstallWindow& window = MakeWindowWithEngine();
  WindowScript script;
  script.Then("browse", [&] {
    Control("expand_label").Activate();
    // All cases run in one step, since each browse click answers from `browse_answer_` and
    // completes with fake boxes before Activate returns.
    for (const Case& c : cases) {
      SCOPED_TRACE(c.chosen ? c.chosen->string() : "cancelled");
      boxes_.clear();
      const std::wstring before = Control("install_path_edit").GetText();
      browse_answer_ = c.chosen;
      Control("browse_btn").Activate();
      // An empty expected edit means the text before the click.
      EXPECT_EQ(Control("install_path_edit").GetText(), c.edit.value_or(before));
      ASSERT_EQ(boxes_.size(), c.advice ? 1u : 0u);
      if (c.advice) {
        EXPECT_EQ(boxes_[0].title, L"安装建议");
        EXPECT_EQ(boxes_[0].content, mirolan::DriveAdviceText(L'D', L'C'));
        EXPECT_EQ(boxes_[0].confirm, L"确定");
        EXPECT_EQ(boxes_[0].cancel, L"");
      }
    }
    EXPECT_TRUE(fs::is_directory(drive_d / "Games")) << "a chosen folder that is missing is made";
    // The install folder setting still differs from the edit; it is copied only when the
    // installation starts.
    EXPECT_NE(config_.install_dir_, platform::WideFromPath(drive_c / "Apps" / "New" / "Mirolan"))
        << "the setting changes only when the installation starts";
    Control("authorize_option").Activate();
    Control("install_btn").Activate();
  }, [&] { return Shown(); })
  .Then("started", [&] { window.Cancel(); }, [&] { return engine_->runs.load() == 1; });
  script.Run(window);
  // The last change came from the C case, since the two later cases left the edit unchanged.
  EXPECT_EQ(config_.install_dir_, platform::WideFromPath(drive_c / "Apps" / "New" / "Mirolan"));
}

TEST_F(InstallWindowTest, TermsAndPrivacyLinks_OpenWebPagesOnTheWebHost) {
  // An http(s) web base replaces the default host for both pages.
  test_support::ScopedEnv web("MIROLAN_WEB_BASE", "https://legal.example/");
  InstallWindow& window = MakeWindowWithEngine();
  WindowScript script;
  script.Then("links", [&] {
    Control("agreement_label").Activate();
    Control("policy_label").Activate();
    window.Cancel();
  }, [&] { return Shown(); });
  script.Run(window);
  // Each page path is appended to the configured base.
  EXPECT_EQ(opened_, (std::vector<std::string>{
                         "https://legal.example/rule/preview/a6cee666-4bff-4b62-b79e-6a0fd5814740",
                         "https://legal.example/document/preview/5a9d7d83b67d4e8eaced5eb5f7f05f6c"}));
  const std::vector<std::string> events = Events("install_start_card");
  // Both the agreement and the policy label report their click as terms_label.
  EXPECT_EQ(std::count(events.begin(), events.end(), "dt_clck install_start_card terms_label"), 2);
}

// A web host that is no http(s) URL is not used: the pages stay on the default host.
TEST_F(InstallWindowTest, TermsLink_NonWebHostSettingIgnored) {
  // A file URL is not an http(s) base, so the default host stays in use.
  test_support::ScopedEnv web("MIROLAN_WEB_BASE", "file:///etc");
  InstallWindow& window = MakeWindowWithEngine();
  WindowScript script;
  script.Then("link", [&] { Control("agreement_label").Activate(); window.Cancel(); },
              [&] { return Shown(); });
  script.Run(window);
  ASSERT_EQ(opened_.size(), 1u);
  // rfind with position 0 checks for the prefix only.
  EXPECT_EQ(opened_[0].rfind("https://www.zorvane.com/rule/preview/", 0), 0u) << opened_[0];
}

// Install mode 1 starts the installation as the window shows, with the agreement unticked.
TEST_F(InstallWindowTest, ModeOne_InstallsAtOnce) {
  // Mode 1 starts installing as the window shows, with no click on the agreement.
  config_.install_mode_ = 1;
  InstallWindow& window = MakeWindowWithEngine({"start"});
  WindowScript script;
  script.Then("installing", [&] {
    EXPECT_EQ(run().ui_state_.load(), 2);
    EXPECT_FALSE(config_.agreement_selected_.load());
    EXPECT_TRUE(Control("installing_card").IsVisible());
    window.Cancel();
  }, [&] { return Shown() && engine_->runs.load() == 1; });
  script.Run(window);
}

// The carousel's dots and its timer select a picture; the feedback link opens the feedback box.
TEST_F(InstallWindowTest, CarouselAndFeedback) {
  // Mode 1 is used to reach the installing card and its carousel without any clicks.
  config_.install_mode_ = 1;
  InstallWindow& window = MakeWindowWithEngine();
  WindowScript script;
  script.Then("dots", [&] {
    // The carousel starts on picture 0; clicking dot 2 shows picture 2 straight away.
    EXPECT_EQ(Control("carousel_label").GetBkImage(), "img/carousel_0.png");
    Control("carousel_2_btn").Activate();
    EXPECT_EQ(Control("carousel_label").GetBkImage(), "img/carousel_2.png");
    Control("feedback_label").Activate();
    Control("feedback_icon").Activate();
    // The label and the icon each open the feedback box, so the count is 2.
    EXPECT_EQ(feedback_boxes_, 2);
    EXPECT_EQ(Control("feedback_label").GetText(), L"加群反馈：518274936");
    window.Cancel();
  }, [&] { return Shown() && Control("installing_card").IsVisible(); });
  script.Run(window);
}

// The store's cancel request arrives on another thread: the engine is cancelled there and the
// window closes on the main thread; notices after the close are dropped.
TEST_F(InstallWindowTest, CancelFromAnotherThread_ClosesTheWindow) {
  // No engine notices: only the cross-thread Cancel closes the window.
  InstallWindow& window = MakeWindowWithEngine();
  std::thread ipc;
  WindowScript script;
  script.Then("cancel from a thread", [&] {
    // Cancel is called from a plain thread while the window's loop runs; the window has to close
    // on its own thread.
    ipc = std::thread([&] { window.Cancel(); });
  }, [&] { return Shown(); });
  EXPECT_EQ(script.Run(window), 1);
  ipc.join();
  EXPECT_TRUE(run().cancelled_.load());
  // The engine is cancelled exactly once by the cross-thread Cancel.
  EXPECT_EQ(engine_->cancels.load(), 1);
  // After the close, a notice from the main thread and an error notice from another thread must
  // both have no effect.
  window.OnNotify(Notice("download", 10.0));
  std::thread late([&] { window.OnNotify(Notice("error")); });
  late.join();
  // Processes any messages posted by the late notices, so an accepted error would have sent its
  // report before the check.
  test_support::PumpPending();
  EXPECT_TRUE(reports_.Events("dt_error").empty());
}

}  // namespace
}  // namespace window_test
