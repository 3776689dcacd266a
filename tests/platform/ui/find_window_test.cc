// Finding a kit window by its class from another process on the display, and showing it.
#include <gtest/gtest.h>

#include "platform/ui/ui.h"
#include "tests/platform/ui/skin_window.h"
#include "tests/support/child_process/child_process.h"
#include "tests/support/ui_display/ui_display.h"

namespace ui_test {
namespace {

class FindWindowTest : public test_support::UiTest {};

TEST_F(FindWindowTest, FindsAnotherProcesssWindowByItsExactClass) {
  // Nothing of the class exists before the holder starts, so the later lookups can only find the
  // holder's window.
  EXPECT_EQ(ui::FindWindowW(L"mirolan_install", nullptr), nullptr);
  test_support::ChildProcess holder;
  ASSERT_TRUE(holder.Start({UI_WINDOW_HOLDER, "mirolan_install", MIROLAN_SKIN_ZIP}));
  const auto line = holder.ReadLine(std::chrono::seconds(20));
  // rfind from position 0 is a prefix test; the holder reports the shown window's id after "shown
  // ".
  ASSERT_TRUE(line && line->rfind("shown ", 0) == 0) << line.value_or("<none>");
  // substr(6) skips the six characters of "shown ", and stoul reads the id in decimal, the form
  // xdotool also prints below.
  const uintptr_t id = std::stoul(line->substr(6));

  const ui::HWND found = ui::FindWindowW(L"mirolan_install", nullptr);
  // The window handle is compared as the number the holder printed.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(found), id);
  EXPECT_EQ(ui::FindWindowW(L"mirolan_install", L"held"), found);
  EXPECT_EQ(ui::FindWindowW(L"mirolan_install", L"another title"), nullptr);
  // A prefix of the class, or a longer class that starts with it, finds nothing.
  EXPECT_EQ(ui::FindWindowW(L"mirolan_instal", nullptr), nullptr) << "the class is exact";
  EXPECT_EQ(ui::FindWindowW(L"mirolan_install_messagebox", nullptr), nullptr);

  // What desktop tools see: the X11 class.
  const auto search =
      test_support::RunOnDisplay({"xdotool", "search", "--class", "mirolan_install"});
  EXPECT_NE(search.out.find(std::to_string(id)), std::string::npos) << search.out;

  // Hidden by someone, shown again as the refused second installer does.
  ASSERT_TRUE(ui::ShowWindow(found, ui::SW_HIDE));
  // Hiding reaches the X server only as the main loop runs, so this waits until xdotool sees no
  // visible window of the class.
  ASSERT_TRUE(test_support::PumpUntil([&] {
    return test_support::RunOnDisplay({"xdotool", "search", "--onlyvisible", "--class",
                                       "mirolan_install"}).out.empty();
  }));
  ASSERT_TRUE(ui::ShowWindow(found, ui::SW_SHOWNORMAL));
  EXPECT_TRUE(test_support::PumpUntil([&] {
    return test_support::RunOnDisplay({"xdotool", "search", "--onlyvisible", "--class",
                                       "mirolan_install"})
               .out.find(std::to_string(id)) != std::string::npos;
  }));
  // A null handle is refused rather than shown.
  EXPECT_FALSE(ui::ShowWindow(nullptr, ui::SW_SHOWNORMAL));
}

TEST_F(FindWindowTest, FindsOwnWindowsAndNotClosedOnesFirst) {
  SkinWindow first("mirolan_install_messagebox", kBoxSkin);
  ASSERT_TRUE(first.Create(nullptr, L"one"));
  first.ShowWindow();
  ASSERT_TRUE(test_support::PumpUntil(
      [&] { return ui::FindWindowW(L"mirolan_install_messagebox", nullptr) == first.GetHWND(); }));
  // The closed first window must no longer be found once the second is up under the same class.
  first.Close(0);
  SkinWindow second("mirolan_install_messagebox", kBoxSkin);
  ASSERT_TRUE(second.Create(nullptr, L"two"));
  second.ShowWindow();
  EXPECT_TRUE(test_support::PumpUntil(
      [&] { return ui::FindWindowW(L"mirolan_install_messagebox", nullptr) == second.GetHWND(); }));
}

}  // namespace
}  // namespace ui_test
