// Icons from the module's resources (the program's icon, as the build embeds it in the
// installer) and on a window, read back from the X server as the desktop reads them.
#include <gtest/gtest.h>

#include "platform/resources/resources.h"
#include "platform/ui/icon.h"
#include "tests/platform/ui/skin_window.h"
#include "tests/support/ui_display/ui_display.h"

namespace ui_test {
namespace {

class IconTest : public test_support::UiTest {};

TEST_F(IconTest, LoadsEveryImageOfTheGroupOnce) {
  const platform::HMODULE module = platform::GetModuleHandleW(nullptr);
  const ui::HICON icon = ui::LoadIconW(module, 101);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(ui::IconImageCount(icon), 3);
  EXPECT_EQ(ui::LoadIconW(module, L"#101"), icon) << "loaded once, the same handle";
}

TEST_F(IconTest, MissingOrMalformedGivesNone) {
  const platform::HMODULE module = platform::GetModuleHandleW(nullptr);
  EXPECT_EQ(ui::LoadIconW(nullptr, 101), nullptr);
  EXPECT_EQ(ui::LoadIconW(module, {}), nullptr);
  EXPECT_EQ(ui::LoadIconW(module, 104), nullptr) << "no such group";
  EXPECT_EQ(ui::LoadIconW(module, 102), nullptr) << "a picture is no group directory";
  EXPECT_EQ(ui::IconImageCount(nullptr), 0);
}

TEST_F(IconTest, WindowCarriesItsIconUntilTakenAway) {
  SkinWindow window("mirolan_install", kMainSkin);
  ASSERT_TRUE(window.Create(nullptr, L"t"));
  EXPECT_TRUE(test_support::WindowIcon(window.GetHWND()).empty()) << "none before";
  window.SetIcon(ui::LoadIconW(platform::GetModuleHandleW(nullptr), 101));
  test_support::PumpPending();
  EXPECT_EQ(test_support::IconSummary(test_support::WindowIcon(window.GetHWND())),
            "16x16 32x32 48x48");
  window.SetIcon(nullptr);
  test_support::PumpPending();
  EXPECT_TRUE(test_support::WindowIcon(window.GetHWND()).empty());
}

}  // namespace
}  // namespace ui_test
