// The message and feedback boxes in-process on a private display: their texts, buttons and
// results, the feedback link and the feedback action (a recording desktop opener in PATH; the
// diagnosis package is built in a machine root of the test's own and its upload is refused by
// a closed loopback port, which the log tells once per package).
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "common/log/logger.h"
#include "platform/base/wide.h"
#include "src/tool/feedback.h"
#include "src/wrapper/tiny_message_box.h"
#include "tests/support/diagnosis_machine/diagnosis_machine.h"
#include "tests/support/test_util/scoped_env.h"
#include "tests/support/test_util/temp_dir.h"
#include "tests/support/ui_display/ui_display.h"

namespace wrapper_test {
namespace {

namespace fs = std::filesystem;
using mirolan::FeedbackGroupInfo;
using mirolan::FeedbackTipBox;
using mirolan::TinyMessageBox;

// Window classes the test waits for: the message box, then the feedback box.
constexpr wchar_t kBoxClass[] = L"mirolan_install_messagebox";
constexpr wchar_t kTipClass[] = L"mirolan_install_feedback_box";
// The link is https, so it passes the web-link check and is handed to the opener.
const FeedbackGroupInfo kGroup{"123456789", "https://group.example/join?g=123456789"};

// Each test runs on the UI test display with its own diagnosis machine, a temporary folder, a log
// in that folder and an API base on a closed loopback port.
class MessageBoxTest : public test_support::UiTest {
 protected:
  void SetUp() override {
    test_support::UiTest::SetUp();
    // Both folders must exist before anything below writes into them.
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_FALSE(machine_.dir().empty());
    machine_.InstallArchiveLibrary();
    // The desktop's opener, replaced by one that writes down what it was asked to open, in
    // opened_file() beside its own folder.
    fs::create_directories(dir_.path() / "bin");
    const fs::path opener = dir_.path() / "bin" / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"${0%/*}/../opened.txt\"\n";
    // Owner read, write and execute, so the shell can run the script.
    fs::permissions(opener, fs::perms::owner_all);
    // The test's bin comes first in PATH, so this opener is found before any other; path_ is
    // optional so it can be set only after dir_ exists.
    path_.emplace("PATH", (dir_.path() / "bin").string() + ":" + std::getenv("PATH"));
    // Logging goes to log/test.log in the test folder, which Log() reads back.
    Logger::Instance().OpenIn(dir_.path() / "log", "test");
  }
  void TearDown() override { Logger::Instance().Close(); }

  fs::path opened_file() const { return dir_.path() / "opened.txt"; }
  // Lines the opener got, once `count` arrived (it runs as a child of its own).
  std::vector<std::string> Opened(size_t count) {
    std::vector<std::string> lines;
    // The opener runs as a separate process, so the whole file is re-read on each pass and the
    // list cleared first to avoid counting lines twice.
    test_support::PumpUntil([&] {
      lines.clear();
      std::ifstream in(opened_file());
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      return lines.size() >= count;
    });
    return lines;
  }
  std::string Log(const std::string& name = "test") {
    // The logger is closed before reading so everything written is in the file; a test that logs
    // afterwards must open it again.
    Logger::Instance().Close();
    std::ifstream in(dir_.path() / "log" / (name + ".log"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  test_support::DiagnosisMachine machine_;
  // Port 1 on loopback is closed, so every diagnosis upload fails and logs "upload diagnosis
  // fail".
  test_support::ScopedEnv api_base_{"MIROLAN_API_BASE", "http://127.0.0.1:1"};
  test_support::TempDir dir_{"mirolan-box"};
  std::optional<test_support::ScopedEnv> path_;
};

TEST_F(MessageBoxTest, ButtonsTextsAndResults) {
  struct Case {
    const wchar_t* confirm;
    const wchar_t* cancel;
    const char* press;
    bool confirm_shown;
    bool cancel_shown;
    int confirm_left;
    int result;
  };
  // Confirm gives 1, cancel -1 and close 0; with no cancel text the cancel button is hidden and
  // confirm moves from padding 20 to 130, and with no confirm text it is hidden too.
  for (const Case& c : {Case{L"退出", L"取消", "confirm_btn", true, true, 20, 1},
                        Case{L"退出", L"取消", "cancel_btn", true, true, 20, -1},
                        Case{L"退出", L"取消", "close_btn", true, true, 20, 0},
                        Case{L"确定", L"", "confirm_btn", true, false, 130, 1},
                        Case{L"", L"", "close_btn", false, false, 130, 0}}) {
    SCOPED_TRACE(std::string(c.press) + (c.cancel[0] ? " two buttons" : " fewer buttons"));
    bool checked = false;
    // AtWindow runs the callback once a window of this class appears, while Show below blocks
    // until the box closes; `checked` proves the callback ran.
    test_support::AtWindow(kBoxClass, [&](ui::Window& box) {
      EXPECT_EQ(box.FindControl("title_label")->GetText(), L"退出安装");
      EXPECT_EQ(box.FindControl("content_label")->GetText(), L"确定要退出安装卓岚岚舟坊程序吗？");
      EXPECT_EQ(box.FindControl("feedback_label")->GetText(), L"加群反馈：123456789");
      ui::Control* confirm = box.FindControl("confirm_btn");
      ui::Control* cancel = box.FindControl("cancel_btn");
      EXPECT_EQ(confirm->IsVisible(), c.confirm_shown);
      EXPECT_EQ(cancel->IsVisible(), c.cancel_shown);
      // Button texts are compared only on buttons that are shown.
      if (c.confirm_shown) {
        EXPECT_EQ(confirm->GetText(), c.confirm);
      }
      if (c.cancel_shown) {
        EXPECT_EQ(cancel->GetText(), c.cancel);
      }
      EXPECT_EQ(confirm->GetPadding().left, c.confirm_left);
      // Without a parent the box takes the default product caption.
      EXPECT_EQ(box.GetTitle(), L"卓岚岚舟坊") << "the default caption";
      EXPECT_EQ(box.GetClientSize().width, 464);
      EXPECT_EQ(box.GetClientSize().height, 220);
      checked = true;
      // Pressing the chosen control ends the box, which returns the result checked below.
      EXPECT_TRUE(box.FindControl(c.press)->Activate());
    });
    EXPECT_EQ(TinyMessageBox::Show(nullptr, L"退出安装", L"确定要退出安装卓岚岚舟坊程序吗？", kGroup,
                                   c.confirm, c.cancel),
              c.result);
    EXPECT_TRUE(checked);
  }
}

// Both boxes carry the program's icon: the desktop reads every size of it from the X server.
TEST_F(MessageBoxTest, BothBoxesCarryTheProgramIcon) {
  struct Case {
    const wchar_t* window_class;
    std::function<int()> show;
  };
  const Case cases[] = {{kBoxClass,
                         [] {
                           return TinyMessageBox::Show(nullptr, L"退出安装", L"确定？", kGroup,
                                                       L"退出", L"取消");
                         }},
                        {kTipClass, [] { return FeedbackTipBox::Show(nullptr, kGroup); }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.window_class));
    std::string icon;
    test_support::AtWindow(c.window_class, [&](ui::Window& box) {
      // IconSummary lists the sizes the window's icon holds; Close(0) then makes Show return 0.
      icon = test_support::IconSummary(test_support::WindowIcon(box.GetHWND()));
      box.Close(0);
    });
    EXPECT_EQ(c.show(), 0);
    EXPECT_EQ(icon, "16x16 32x32 48x48");
  }
}

// With a parent and no caption given, the box takes the parent's caption; a caption passed as the
// last argument wins over it.
TEST_F(MessageBoxTest, OverItsParentWithTheCallersCaption) {
  // A parent window of this process (the installer window's place).
  class Parent : public ui::Window {
    std::string GetWindowClassName() const override { return "mirolan_install"; }
    std::string GetSkinFile() const override { return "mirola_install_ui.xml"; }
  } parent;
  ASSERT_TRUE(parent.Create(nullptr, L"岚舟坊测试版"));
  parent.ShowWindow();
  int shown = 0;
  test_support::AtWindow(kBoxClass, [&](ui::Window& box) {
    EXPECT_EQ(box.GetTitle(), L"岚舟坊测试版") << "the parent's caption";
    ++shown;
    box.FindControl("close_btn")->Activate();
  });
  EXPECT_EQ(TinyMessageBox::Show(parent.GetHWND(), L"安装建议", L"text", kGroup, L"确定", L""), 0);
  test_support::AtWindow(kBoxClass, [&](ui::Window& box) {
    EXPECT_EQ(box.GetTitle(), L"Given");
    ++shown;
    box.FindControl("confirm_btn")->Activate();
  });
  EXPECT_EQ(TinyMessageBox::Show(parent.GetHWND(), L"t", L"c", kGroup, L"确定", L"", L"Given"), 1);
  EXPECT_EQ(shown, 2);
}

TEST_F(MessageBoxTest, EmptyGroupNumberLeavesTheBareLink) {
  test_support::AtWindow(kBoxClass, [](ui::Window& box) {
    // An empty group number leaves only the label's prefix.
    EXPECT_EQ(box.FindControl("feedback_label")->GetText(), L"加群反馈：");
    box.Close(0);
  });
  EXPECT_EQ(TinyMessageBox::Show(nullptr, L"t", L"c", FeedbackGroupInfo{"", ""}, L"确认", L""), 0);
}

TEST_F(MessageBoxTest, FeedbackLinkOpensTheGroupPageEachClickAndKeepsTheBoxOpen) {
  test_support::AtWindow(kBoxClass, [](ui::Window& box) {
    // Both the label and the icon open the link, and neither closes the box; cancel then ends it
    // with -1.
    EXPECT_TRUE(box.FindControl("feedback_label")->Activate());
    EXPECT_TRUE(box.FindControl("feedback_icon")->Activate());
    EXPECT_FALSE(box.IsClosed());
    box.FindControl("cancel_btn")->Activate();
  });
  EXPECT_EQ(TinyMessageBox::Show(nullptr, L"t", L"c", kGroup, L"退出", L"取消"), -1);
  EXPECT_EQ(Opened(2), (std::vector<std::string>{kGroup.link, kGroup.link}));
  const std::string log = Log();
  size_t packages = 0;
  // The search restarts just past each match, so every failed upload in the log is counted once.
  for (size_t at = 0; (at = log.find("upload diagnosis fail", at)) != std::string::npos; ++at)
    ++packages;
  EXPECT_EQ(packages, 2u) << "one diagnosis package asked for per click";
}

TEST_F(MessageBoxTest, FeedbackBox_ConfirmOpensTheLinkWithTheOptionsChoice) {
  struct Case {
    bool untick;
    size_t packages;
  };
  // The diagnosis option starts ticked: ticked, confirm builds one package whose upload fails;
  // unticked, none is built; the link is opened either way.
  for (const Case& c : {Case{false, 1}, Case{true, 0}}) {
    SCOPED_TRACE(c.untick ? "unticked" : "ticked");
    // The opener's file is removed so Opened(1) sees only this case's line.
    fs::remove(opened_file());
    const std::string log_name = c.untick ? "unticked" : "ticked";
    Logger::Instance().Close();
    // A separate log per case keeps one case's upload line from showing in the other's log.
    Logger::Instance().OpenIn(dir_.path() / "log", log_name);
    test_support::AtWindow(kTipClass, [&](ui::Window& box) {
      EXPECT_EQ(box.FindControl("title_label")->GetText(), L"问题反馈或建议");
      EXPECT_EQ(box.FindControl("content_label")->GetText(),
                L"若您在使用过程中遇到问题，请加入官方ZR群：123456789，工作人员将会为您解决问题。");
      EXPECT_TRUE(box.FindControl("diagnosis_option")->IsSelected());
      EXPECT_EQ(box.GetClientSize().width, 474);
      // The text beside the option does nothing.
      EXPECT_TRUE(box.FindControl("diagnosis_text_btn")->Activate());
      EXPECT_FALSE(box.IsClosed());
      if (c.untick) box.FindControl("diagnosis_option")->Activate();
      box.FindControl("confirm_btn")->Activate();
    });
    EXPECT_EQ(FeedbackTipBox::Show(nullptr, kGroup), 1);
    EXPECT_EQ(Opened(1), std::vector<std::string>{kGroup.link});
    const std::string log = Log(log_name);
    EXPECT_EQ(log.find("upload diagnosis fail") != std::string::npos, c.packages == 1) << log;
  }
}

TEST_F(MessageBoxTest, FeedbackBox_CloseRunsNothing) {
  // Closing returns 0; the 200 ms pump gives any spawned opener time to write before its file is
  // checked.
  test_support::AtWindow(kTipClass, [](ui::Window& box) { box.FindControl("close_btn")->Activate(); });
  EXPECT_EQ(FeedbackTipBox::Show(nullptr, kGroup), 0);
  test_support::PumpUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(opened_file()));
}

TEST_F(MessageBoxTest, OnlyWebLinksFromTheBackEndAreOpened) {
  struct Case {
    const char* link;
    bool opened;
  };
  // Only http or https links with a real host are opened, case-insensitively; no host, an empty
  // host before a path, a space, a line break, other schemes, the empty string and local paths are
  // refused.
  for (const Case& c : {Case{"https://qm.example/j?k=1", true}, Case{"HTTP://example.com/", true},
                        Case{"file:///etc/passwd", false}, Case{"mirolan://app/x", false},
                        Case{"javascript:alert(1)", false}, Case{"https://", false},
                        Case{"https:///path", false}, Case{"https://a b", false},
                        Case{"https://x\n[fake] line", false}, Case{"", false},
                        Case{"/usr/bin/xterm", false}}) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(mirolan::IsWebLink(c.link), c.opened);
  }
  test_support::AtWindow(kTipClass, [](ui::Window& box) { box.FindControl("confirm_btn")->Activate(); });
  // Confirm still returns 1 with a local-file link, but the opener is never run and the refusal is
  // logged.
  EXPECT_EQ(FeedbackTipBox::Show(nullptr, {"1", "file:///etc/passwd"}), 1);
  test_support::PumpUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(opened_file())) << "a local file is never handed to the opener";
  EXPECT_NE(Log().find("feedback link refused, not a web link"), std::string::npos);
}

}  // namespace
}  // namespace wrapper_test
