// Windows built from the skin: controls by name, their operations, clicks, options and timers.
#include <gtest/gtest.h>

#include "tests/platform/ui/skin_window.h"
#include "tests/support/ui_display/ui_display.h"

namespace ui_test {
namespace {

using test_support::PumpUntil;

class WindowTest : public test_support::UiTest {};

// Create loads the skin file named in the constructor and calls InitWindow once, which init_calls
// counts, so 1 shows the override ran exactly once by the time Create returned.
TEST_F(WindowTest, BuildsTheMainWindowFromTheSkin) {
  SkinWindow window("mirolan_install", kMainSkin);
  ASSERT_TRUE(window.Create(nullptr, L"卓岚岚舟坊"));
  EXPECT_EQ(window.init_calls, 1);
  EXPECT_NE(window.GetHWND(), nullptr);
  EXPECT_EQ(window.GetTitle(), L"卓岚岚舟坊");
  EXPECT_FALSE(window.Create(nullptr, L"again")) << "one native window per object";

  // Every control the installer window looks for.
  for (const char* name :
       {"main_card", "mini_btn", "close_btn", "title_tag_label", "main_logo_card",
        "main_logo_tag_label", "app_logo_card", "app_install_name_label",
        "app_install_tips_label", "carousel_card_0", "carousel_card_1", "carousel_label",
        "carousel_0_btn", "carousel_1_btn", "carousel_2_btn", "carousel_3_btn",
        "install_start_card", "install_btn", "authorize_option", "agreement_label",
        "policy_label", "expand_btn", "expand_label", "custom_install_card", "install_path_edit",
        "browse_btn", "start_menu_option", "desktop_link_option", "auto_start_option",
        "installing_card", "installing_precent_label", "installing_progress", "feedback_icon",
        "feedback_label", "install_complete_card", "complete_btn"}) {
    // Each name must be found in the skin's control tree; a missing one is reported by name
    // without stopping the loop.
    EXPECT_NE(window.FindControl(name), nullptr) << name;
  }
  // An unknown name yields nullptr rather than failing, which the other lookups rely on to tell a
  // skin without a control from a skin with one.
  EXPECT_EQ(window.FindControl("no_such_control"), nullptr);

  // The state each control has straight from the skin, before the program touches it; an empty
  // text means the control has none.
  struct Start {
    const char* name;
    bool visible;
    bool enabled;
    const wchar_t* text;
  };
  // The cards other than install_start_card start hidden but enabled, and install_btn starts
  // disabled, which is why ClicksReachNotify expects Activate on install_btn to fail.
  for (const Start& s : {Start{"install_start_card", true, true, L""},
                         Start{"custom_install_card", false, true, L""},
                         Start{"installing_card", false, true, L""},
                         Start{"app_logo_card", false, true, L""},
                         Start{"carousel_card_0", false, true, L""},
                         Start{"install_complete_card", false, true, L""},
                         Start{"install_btn", true, false, L"立即安装"},
                         Start{"expand_label", true, true, L"自定义安装"},
                         Start{"agreement_label", true, true, L"用户协议"},
                         Start{"policy_label", true, true, L"隐私条款"},
                         Start{"browse_btn", true, true, L"浏览"},
                         Start{"feedback_label", true, true, L"加群反馈：{}"},
                         Start{"app_install_name_label", true, true, L"卓岚岚舟坊"},
                         Start{"installing_precent_label", true, true,
                               L"0.00% 正在下载，请稍后..."},
                         Start{"complete_btn", true, true, L"安装完成"}}) {
    ui::Control* c = window.FindControl(s.name);
    ASSERT_NE(c, nullptr) << s.name;
    EXPECT_EQ(c->IsVisible(), s.visible) << s.name;
    EXPECT_EQ(c->IsEnabled(), s.enabled) << s.name;
    EXPECT_EQ(c->GetText(), s.text) << s.name;
  }
  // The authorize option starts cleared while the three custom-install options start selected.
  EXPECT_FALSE(window.FindControl("authorize_option")->IsSelected());
  for (const char* option : {"start_menu_option", "desktop_link_option", "auto_start_option"})
    EXPECT_TRUE(window.FindControl(option)->IsSelected()) << option;
  // Text colours come back as 32-bit values with the top byte 0xFF, compared as unsigned numbers.
  EXPECT_EQ(window.FindControl("install_btn")->GetTextColor(), 0xFFA9A9A9u);
  EXPECT_EQ(window.FindControl("agreement_label")->GetTextColor(), 0xFF0080FFu);
  // The client size is known before the window is shown, and matches the main card's 664 by 480
  // checked in the next test.
  EXPECT_EQ(window.GetClientSize().width, 664);
  EXPECT_EQ(window.GetClientSize().height, 480);
}

TEST_F(WindowTest, ShownWindowHasTheSkinSizesAndResizes) {
  SkinWindow window("mirolan_install", kMainSkin);
  ASSERT_TRUE(window.Create(nullptr, L"t"));
  window.ShowWindow();
  ui::Control* card = window.FindControl("main_card");
  // Layout runs on the display's event loop, so the card's height is polled until it reaches 480
  // instead of being read right after ShowWindow; the streamed height explains a timeout.
  ASSERT_TRUE(PumpUntil([&] { return card->GetHeight() == 480; })) << card->GetHeight();
  EXPECT_EQ(card->GetWidth(), 664);
  struct Sized {
    const char* name;
    int width;
    int height;
  };
  // Fixed sizes from the skin, read only after the layout above has run.
  for (const Sized& s : {Sized{"mini_btn", 16, 16}, Sized{"close_btn", 16, 16},
                         Sized{"install_btn", 148, 42}, Sized{"authorize_option", 16, 16},
                         Sized{"main_logo_card", 120, 160}, Sized{"install_start_card", 664, 172}}) {
    EXPECT_EQ(window.FindControl(s.name)->GetWidth(), s.width) << s.name;
    EXPECT_EQ(window.FindControl(s.name)->GetHeight(), s.height) << s.name;
  }

  // The custom card is made visible before growing the client to 580, so install_path_edit takes
  // part in the layout that gives it 614 by 32.
  window.FindControl("custom_install_card")->SetVisible(true);
  window.ResizeClient(664, 580);
  ASSERT_TRUE(PumpUntil([&] { return card->GetHeight() == 580; }));
  EXPECT_EQ(window.GetClientSize().height, 580);
  EXPECT_EQ(window.FindControl("install_path_edit")->GetWidth(), 614);
  EXPECT_EQ(window.FindControl("install_path_edit")->GetHeight(), 32);

  // Hiding the card and shrinking back to 480 must bring the card to its first height again.
  window.FindControl("custom_install_card")->SetVisible(false);
  window.ResizeClient(664, 480);
  ASSERT_TRUE(PumpUntil([&] { return card->GetHeight() == 480; }));
  // The X11 window follows its content.
  const auto geometry = test_support::RunOnDisplay(
      {"xdotool", "getwindowgeometry", std::to_string(reinterpret_cast<uintptr_t>(window.GetHWND()))});
  // xdotool reads the native window's geometry on the test display, so this checks the X11 window
  // itself and not only the controls.
  EXPECT_NE(geometry.out.find("Geometry: 664x480"), std::string::npos) << geometry.out;
}

TEST_F(WindowTest, ControlOperations) {
  SkinWindow window("mirolan_install", kMainSkin);
  ASSERT_TRUE(window.Create(nullptr, L"t"));
  ui::Control* label = window.FindControl("installing_precent_label");
  label->SetText(L"9.00% 正在下载岚舟坊组件，请稍后...");
  EXPECT_EQ(label->GetText(), L"9.00% 正在下载岚舟坊组件，请稍后...");
  label->SetTextColor(0xFFFF0055);
  EXPECT_EQ(label->GetTextColor(), 0xFFFF0055u);
  label->SetText(L"安装失败，请重试");
  // SetTextColor and SetText are independent, so the colour set on the label stays when its text
  // is replaced.
  EXPECT_EQ(label->GetTextColor(), 0xFFFF0055u) << "the colour stays with new text";

  ui::Control* button = window.FindControl("install_btn");
  button->SetEnabled(true);
  button->SetTextColor(0xFFFFFFFF);
  button->SetText(L"立即安装");
  EXPECT_TRUE(button->IsEnabled());
  EXPECT_EQ(button->GetTextColor(), 0xFFFFFFFFu);
  // The fourth entry of the state images is left empty; only normal and pushed are read back.
  const ui::StateImages app{"img/main_app_btn_normal.png", "img/main_app_btn_hover.png",
                            "img/main_app_btn_hover.png", ""};
  button->SetStateImages(app);
  EXPECT_EQ(button->GetStateImages().normal, app.normal);
  EXPECT_EQ(button->GetStateImages().pushed, app.pushed);
  // Text padding and fixed sizes have no getter checked here; they are exercised by the drawing at
  // the end.
  button->SetTextPadding({25, 0, 0, 0});

  ui::Control* mini = window.FindControl("mini_btn");
  mini->SetPadding({498, 16, 0, 0});
  EXPECT_EQ(mini->GetPadding().left, 498);
  EXPECT_EQ(mini->GetPadding().top, 16);

  ui::Control* card = window.FindControl("main_card");
  card->SetBkImage("img/bkg_custom_install.png");
  EXPECT_EQ(card->GetBkImage(), "img/bkg_custom_install.png");

  ui::Control* progress = window.FindControl("installing_progress");
  EXPECT_EQ(progress->GetValue(), 0);
  progress->SetValue(59);
  EXPECT_EQ(progress->GetValue(), 59);
  // Values above 100 are clamped, so 140 reads back as 100.
  progress->SetValue(140);
  EXPECT_EQ(progress->GetValue(), 100);

  ui::Control* edit = window.FindControl("install_path_edit");
  // The edit keeps a path with non-ASCII characters unchanged.
  edit->SetText(L"/data/游戏/Mirolan");
  EXPECT_EQ(edit->GetText(), L"/data/游戏/Mirolan");

  ui::Control* tag = window.FindControl("title_tag_label");
  tag->SetVisible(false);
  EXPECT_FALSE(tag->IsVisible());
  tag->SetFixedWidth(40);
  tag->SetFixedHeight(20);

  window.ShowWindow();
  ASSERT_TRUE(PumpUntil([&] { return window.FindControl("main_card")->GetHeight() == 480; }));
  // Showing and pumping after all the changes draws every changed control once, including the new
  // background and state images.
  test_support::PumpPending();  // the styles with pictures draw without complaint
}

// heard records the sender's selection at the moment each notification arrives, so the order of
// the click and the toggle can be seen.
TEST_F(WindowTest, ClicksReachNotifyAndOptionsToggleAfterTheClick) {
  SkinWindow window("mirolan_install", kMainSkin);
  ASSERT_TRUE(window.Create(nullptr, L"t"));
  window.ShowWindow();

  EXPECT_TRUE(window.FindControl("close_btn")->Activate());
  ui::Control* option = window.FindControl("authorize_option");
  EXPECT_TRUE(option->Activate());
  // Three entries: the close button's click, the option's click, and the option's selectchanged;
  // Activate on close_btn only notifies here.
  ASSERT_EQ(window.heard.size(), 3u);
  EXPECT_EQ(window.heard[0].type, ui::kClick);
  EXPECT_EQ(window.heard[0].sender, "close_btn");
  EXPECT_EQ(window.heard[1].type, ui::kClick);
  EXPECT_EQ(window.heard[1].sender, "authorize_option");
  EXPECT_FALSE(window.heard[1].selected_then) << "the click comes before the toggle";
  EXPECT_EQ(window.heard[2].type, ui::kSelectChanged);
  EXPECT_TRUE(window.heard[2].selected_then);
  EXPECT_TRUE(option->IsSelected());

  // A second activation clears the option again: a click heard while it was still selected, then a
  // selectchanged.
  window.heard.clear();
  EXPECT_TRUE(option->Activate());
  EXPECT_FALSE(option->IsSelected());
  ASSERT_EQ(window.heard.size(), 2u);
  EXPECT_TRUE(window.heard[0].selected_then);

  // Selection set by the program: one "selectchanged" when asked and the value changes.
  window.heard.clear();
  // The first call selects without notifying; the second asks to notify but the option is already
  // selected, so nothing changes and nothing is heard; only the third both asks and changes the
  // value.
  option->Selected(true, false);
  option->Selected(true, true);
  EXPECT_TRUE(window.heard.empty());
  option->Selected(false, true);
  ASSERT_EQ(window.heard.size(), 1u);
  EXPECT_EQ(window.heard[0].type, ui::kSelectChanged);

  // Disabled or hidden controls cannot be clicked; labels are no buttons.
  window.heard.clear();
  EXPECT_FALSE(window.FindControl("install_btn")->Activate()) << "disabled in the skin";
  EXPECT_FALSE(window.FindControl("browse_btn")->Activate()) << "its card is hidden";
  // A label is no button, so Activate returns false and sends no click.
  EXPECT_FALSE(window.FindControl("installing_precent_label")->Activate());
  EXPECT_TRUE(window.heard.empty());
}

// SetTimer takes a control, an id and a period; each tick reaches Notify as kTimer with that
// control as sender and the id in timer_id.
TEST_F(WindowTest, TimersNotifyWithTheirIdUntilKilledOrClosed) {
  SkinWindow window("mirolan_install", kMainSkin);
  ASSERT_TRUE(window.Create(nullptr, L"t"));
  ui::Control* card = window.FindControl("installing_card");
  ASSERT_TRUE(window.SetTimer(card, 1, 10));
  ASSERT_TRUE(window.SetTimer(card, 2, 10));
  int ones = 0, twos = 0;
  window.on_notify = [&](ui::Notification& n) {
    ASSERT_EQ(n.type, ui::kTimer);
    EXPECT_EQ(n.sender, card);
    EXPECT_EQ(n.sender_name, "installing_card");
    (n.timer_id == 1 ? ones : twos)++;
    // Killing timer 2 from inside its own notification must stop it at two ticks, while timer 1
    // keeps running until ones reaches 5.
    if (twos == 2) window.KillTimer(card, 2);
  };
  ASSERT_TRUE(PumpUntil([&] { return ones >= 5; }));
  EXPECT_EQ(twos, 2) << "killed from its own notification";
  window.Close(0);
  const int after_close = ones;
  EXPECT_FALSE(window.SetTimer(card, 3, 10)) << "a closed window takes no timers";
  // An always-false predicate makes PumpUntil run the loop for the whole 100 ms, giving a
  // surviving 10 ms timer about ten chances to tick.
  PumpUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(ones, after_close);
}

TEST_F(WindowTest, CustomNotificationsCarryTheirPayload) {
  SkinWindow window("mirolan_install", kMainSkin);
  ASSERT_TRUE(window.Create(nullptr, L"t"));
  std::string got;
  window.on_notify = [&](ui::Notification& n) {
    if (n.type == "zr_config_loaded") got = std::any_cast<std::string>(n.payload);
  };
  // The payload is passed as std::string because the handler uses std::any_cast<std::string>; a
  // bare string literal would be stored as const char* and that cast would throw
  // std::bad_any_cast.
  window.SendNotify(window.FindControl("feedback_label"), "zr_config_loaded",
                    std::string("123456789"));
  EXPECT_EQ(got, "123456789");
  // Notify records every notification in heard before calling on_notify, so custom ones are
  // recorded with their sender's name too.
  EXPECT_EQ(window.heard.back().sender, "feedback_label");
}

// A skin that cannot be loaded leaves the window uncreated: no native handle, and ShowModal
// returns 0 at once instead of running a loop.
TEST_F(WindowTest, BrokenOrMissingSkinDescriptionsCreateNothing) {
  SkinWindow missing("mirolan_install", "no_such_skin.xml");
  EXPECT_FALSE(missing.Create(nullptr, L"t"));
  EXPECT_FALSE(missing.IsCreated());
  EXPECT_EQ(missing.GetHWND(), nullptr);
  EXPECT_EQ(missing.ShowModal(), 0) << "nothing to run";
  SkinWindow css("mirolan_install", "skin.css");
  EXPECT_FALSE(css.Create(nullptr, L"t")) << "not a window description";
}

}  // namespace
}  // namespace ui_test

namespace ui_test {
namespace {

// Pictures downloaded at run time lie in folders named from the install description (outside
// input): whatever their path holds stays a path and cannot add style rules.
TEST_F(WindowTest, DownloadedPicturePathsCannotChangeTheStyle) {
  SkinWindow window("mirolan_install", kMainSkin);
  ASSERT_TRUE(window.Create(nullptr, L"t"));
  ui::Control* label = window.FindControl("app_install_tips_label");
  const uint32_t before = label->GetTextColor();
  // The colour the paths try to set must differ from the label's own, or an unchanged colour would
  // prove nothing.
  ASSERT_NE(before, 0xFFFF0000u);
  for (const char* path :
       {"/tmp/3000_x\"); } * { color: #ff0000; } a { b: url(\"/carousel_0.png",
        "/tmp/3000_x'); } * { color: #ff0000; } a { b: url('/carousel_0.png",
        "/tmp/3000_x\\\"); } * { color: #ff0000; }/carousel_0.png"}) {
    // SCOPED_TRACE names the path in any failure inside this iteration.
    SCOPED_TRACE(path);
    // Each path holds quotes, a closing parenthesis and braces with a colour rule; it must come
    // back byte for byte and leave the text colour as it was.
    label->SetBkImage(path);
    EXPECT_EQ(label->GetBkImage(), path);
    EXPECT_EQ(label->GetTextColor(), before);
  }
  // Showing and pumping draws the label with the last path as its background.
  window.ShowWindow();
  test_support::PumpPending();
}

}  // namespace
}  // namespace ui_test
