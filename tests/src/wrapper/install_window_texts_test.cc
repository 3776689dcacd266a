// The window's texts from what the engine reports: progress lines, failure messages, advice.
#include "src/wrapper/install_window_texts.h"

#include <gtest/gtest.h>

#include "src/wrapper/install_window.h"
#include "src/wrapper/store_state.h"
#include "src/wrapper/window_caption.h"

namespace {

using mirolan::ComponentDisplayName;

// Absent types, kStore and kQlvnRuntime-like entries each map to a fixed name, while kHybridCloud
// and the cast of -1 (a value outside every enumerator) get the same "Other" as kOther, so unnamed
// or unknown types fall back rather than fail.
TEST(InstallWindowTexts, ComponentNames_TypeOneWhenAbsentAndOtherForTypesWithoutAName) {
  const struct {
    std::optional<ComponentType> type;
    const wchar_t* name;
  } cases[] = {
      {std::nullopt, L"岚舟坊组件"},
      {ComponentType::kOther, L"Other"},
      {ComponentType::kStore, L"岚舟坊组件"},
      {ComponentType::kEngine, L"虚拟化组件"},
      {ComponentType::kImage, L"Android子系统"},
      {ComponentType::kQlvnRuntime, L"邻语小程序组件"},
      {ComponentType::kRxGamer, L"云游戏组件"},
      {ComponentType::kZRApplet, L"ZR小程序组件"},
      {ComponentType::kHybridCloud, L"Other"},
      {static_cast<ComponentType>(-1), L"Other"},
  };
  for (const auto& c : cases) EXPECT_EQ(ComponentDisplayName(c.type), c.name);
}

TEST(InstallWindowTexts, ProgressLines) {
  // The percentage is printed with two decimals, so 9.0 becomes "9.00%", followed by the component
  // name.
  EXPECT_EQ(mirolan::DownloadProgressText(9.0, L"岚舟坊组件"),
            L"9.00% 正在下载岚舟坊组件，请稍后...");
  // 99.999 is rounded, not cut, to two places: it shows as "100.00%", not "99.99%".
  EXPECT_EQ(mirolan::DownloadProgressText(99.999, L"x"), L"100.00% 正在下载x，请稍后...");
  EXPECT_EQ(mirolan::InstallProgressText(L"虚拟化组件"), L"正在安装虚拟化组件，请稍后...");
}

// Exit codes 1, 3, 4 and 5 give the retry message and 2, 6 and 7 the network one; 0, 8, 9 and
// anything outside the table (101, -1) give an empty string.
TEST(InstallWindowTexts, ErrorMessages_ByExitCodeAndEmptyForTheOthers) {
  const std::wstring retry = L"安装失败，请重试";
  const std::wstring network = L"网络下载失败，请检查网络后重新安装";
  // Indexed by exit code, so expected[0] is the text for code 0 and expected[9] for code 9.
  const std::wstring expected[] = {L"", retry, network, retry, retry, retry, network, network,
                                   L"", L""};
  for (int code = 0; code < 10; ++code) {
    // The code is streamed into the failure message so a mismatch names the exit code that broke.
    EXPECT_EQ(mirolan::InstallErrorMessage(code), expected[code]) << code;
  }
  EXPECT_EQ(mirolan::InstallErrorMessage(101), L"");
  EXPECT_EQ(mirolan::InstallErrorMessage(-1), L"");
}

TEST(InstallWindowTexts, AdviceQuitAndAppTips) {
  // The first letter is the drive named as the mechanical disk and the second the solid-state one,
  // so the argument order decides which drive the advice warns against.
  EXPECT_EQ(mirolan::DriveAdviceText(L'D', L'C'),
            L"该目录位于机械硬盘D盘，可能会导致应用出现卡顿、无响应，建议选择固态硬盘C盘，以获得更流畅的体验");
  EXPECT_EQ(mirolan::QuitConfirmText(L"卓岚岚舟坊"), L"确定要退出安装卓岚岚舟坊程序吗？");
  EXPECT_EQ(mirolan::AppInstallTipsText(L"某游戏"), L"安装卓岚岚舟坊，在电脑端使用某游戏");
}

// Captions and texts show at most the first 64 characters of the display name, whole
// characters however many bytes they take; the rest of a name is never converted.
TEST(InstallWindowTexts, DisplayNameShownUpTo64Characters) {
  // Asserting the constant is 64 keeps every expectation built from kShown tied to the limit named
  // in the comment above.
  constexpr size_t kShown = mirolan::kMaxShownNameChars;
  ASSERT_EQ(kShown, 64u);
  // Builds long UTF-8 input by repetition: "游" takes three bytes, so 870,000 copies are 2,610,000
  // bytes, the "2.6 MB" case, and "😀" takes four.
  const auto repeat = [](const std::string& piece, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
  };
  const struct {
    const char* what;
    std::string name;
    std::wstring shown;
  } cases[] = {
      {"empty", "", L""},
      {"short", "某游戏", L"某游戏"},
      {"64 ASCII characters", std::string(64, 'a'), std::wstring(kShown, L'a')},
      {"65 ASCII characters", std::string(65, 'a'), std::wstring(kShown, L'a')},
      {"300,000 characters", std::string(300000, 'a'), std::wstring(kShown, L'a')},
      {"2.6 MB of CJK", repeat("游", 870000), std::wstring(kShown, L'游')},
      {"four-byte characters", repeat("😀", 300), std::wstring(kShown, L'😀')},
      {"invalid bytes", std::string(1000, '\xFF'), std::wstring(kShown, L'\uFFFD')},
  };
  // Each invalid 0xFF byte becomes one U+FFFD character, so 1,000 bad bytes still show as exactly
  // 64 replacement characters.
  for (const auto& c : cases) EXPECT_EQ(mirolan::ShownDisplayName(c.name), c.shown) << c.what;

  // A config without a display name set gives the default product caption.
  mirolan::GlobalConfig config({"MirolanInstaller.exe"}, "MirolanInstaller.exe");
  EXPECT_EQ(mirolan::WindowCaption(config), L"卓岚岚舟坊");
  config.display_name_ = std::string(300000, 'x');
  EXPECT_EQ(mirolan::WindowCaption(config), std::wstring(kShown, L'x'));
  // With false the store's progress line uses the shortened display name; with true it names the
  // virtualization component instead, whatever the display name is.
  EXPECT_EQ(mirolan::StoreProgressName(false, config.display_name_), std::wstring(kShown, L'x'));
  EXPECT_EQ(mirolan::StoreProgressName(true, config.display_name_), L"虚拟化组件");
}

TEST(InstallWindowTexts, OnlyWebLinksGoToTheBrowser) {
  for (const char* url : {"https://x.example/a", "http://x.example", "HTTPS://X.EXAMPLE/"}) {
    EXPECT_TRUE(mirolan::IsWebUrl(url)) << url;
  }
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "https://", "ftp://x",
                          "mirolan://client/windowActive", "", "/usr/bin/xterm"}) {
    EXPECT_FALSE(mirolan::IsWebUrl(url)) << url;
  }
}

}  // namespace
