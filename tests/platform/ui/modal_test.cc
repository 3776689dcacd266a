// Modal loops: a window's loop runs until Close and returns its result; a box's loop nests in
// it, with timers and posts of both windows flowing; a Close before the loop ends it at once.
#include <gtest/gtest.h>

#include <thread>

#include "tests/platform/ui/skin_window.h"
#include "tests/support/test_util/wait_until.h"
#include "tests/support/ui_display/desktop.h"
#include "tests/support/ui_display/ui_display.h"

// Last: X11's macros (None, Bool) would break the headers above.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace ui_test {
namespace {

class ModalTest : public test_support::UiTest {};

TEST_F(ModalTest, CloseBeforeTheLoopEndsItAtOnce) {
  SkinWindow window("mirolan_install", kMainSkin);
  ASSERT_TRUE(window.Create(nullptr, L"t"));
  window.Close(1);
  EXPECT_TRUE(window.IsClosed());
  EXPECT_EQ(window.ShowModal(), 1);
  window.Close(5);
  EXPECT_EQ(window.ShowModal(), 1) << "the first close decides";
}

TEST_F(ModalTest, NestedBoxLoopRunsInsideTheWindowLoop) {
  SkinWindow window("mirolan_install", kMainSkin);
  ASSERT_TRUE(window.Create(nullptr, L"t"));
  int box_result = 99;
  int window_ticks_during_box = 0;
  bool box_open = false;
  window.on_notify = [&](ui::Notification& n) {
    if (n.type == ui::kTimer && box_open) ++window_ticks_during_box;
  };
  window.on_message = [&](uint32_t id, std::any&) {
    if (id != 1) return;
    // The user's click on close_btn, answered by a box over the window.
    SkinWindow box("mirolan_install_messagebox", kBoxSkin);
    ASSERT_TRUE(box.Create(window.GetHWND(), L"t"));
    box.on_notify = [&](ui::Notification& n) {
      if (n.type == ui::kClick && n.sender_name == "cancel_btn") box.Close(-1);
    };
    // Another thread's work arrives while the box is up; then the user presses cancel.
    std::thread([ref = box.GetRef(), &box] {
      EXPECT_TRUE(ref.PostTask([&box] { box.FindControl("cancel_btn")->Activate(); }));
    }).detach();
    box_open = true;
    window.SetTimer(window.FindControl("installing_card"), 1, 5);
    // Hold the box up until the window's timer ran a few times inside the nested loop.
    box.SetTimer(box.FindControl("box_card"), 9, 200);
    box_result = box.ShowModal();
    box_open = false;
    window.Close(7);
  };
  ASSERT_TRUE(window.GetRef().PostMessage(1));
  EXPECT_EQ(window.ShowModal(), 7);
  EXPECT_EQ(box_result, -1);
}

TEST_F(ModalTest, WindowClosedWhileItsBoxIsUpReturnsAfterTheBox) {
  SkinWindow window("mirolan_install", kMainSkin);
  ASSERT_TRUE(window.Create(nullptr, L"t"));
  std::vector<std::string> order;
  window.on_message = [&](uint32_t id, std::any&) {
    if (id != 1) return;
    SkinWindow box("mirolan_install_feedback_box", kFeedbackSkin);
    ASSERT_TRUE(box.Create(window.GetHWND(), L"t"));
    // The store asks the window to close while the user looks at the box.
    std::thread([ref = box.GetRef(), &window, &box, &order] {
      ref.PostTask([&window, &box, &order] {
        window.Close(1);
        order.push_back("window closed");
        box.Close(0);
      });
    }).join();
    EXPECT_EQ(box.ShowModal(), 0);
    order.push_back("box returned");
  };
  ASSERT_TRUE(window.GetRef().PostMessage(1));
  EXPECT_EQ(window.ShowModal(), 1);
  EXPECT_EQ(order, (std::vector<std::string>{"window closed", "box returned"}));
}

TEST_F(ModalTest, DesktopCloseEndsTheLoopWithZero) {
  SkinWindow box("mirolan_install_messagebox", kBoxSkin);
  ASSERT_TRUE(box.Create(nullptr, L"t"));
  box.ShowWindow();
  box.GetRef().PostTask([&box] {
    // What the desktop's close button or Alt+F4 does: the window is asked to close.
    GdkWindow* native = gdk_x11_window_lookup_for_display(
        gdk_display_get_default(), static_cast<::Window>(reinterpret_cast<uintptr_t>(box.GetHWND())));
    ASSERT_NE(native, nullptr);
    gpointer widget = nullptr;
    gdk_window_get_user_data(native, &widget);
    gtk_window_close(GTK_WINDOW(widget));
  });
  EXPECT_EQ(box.ShowModal(), 0);
}

test_support::XWindowId XId(const ui::Window& window) {
  return static_cast<test_support::XWindowId>(reinterpret_cast<uintptr_t>(window.GetHWND()));
}

// Shows `window` and runs the main loop until the X server has it on the screen.
bool ShowAndWaitViewable(ui::Window& window) {
  window.ShowWindow();
  return test_support::PumpUntil([&] { return test_support::IsOnScreen(XId(window)); });
}

TEST_F(ModalTest, DesktopCloseRequestReachesTheWindowWhichDecides) {
  SkinWindow window("mirolan_install", kMainSkin);
  ASSERT_TRUE(window.Create(nullptr, L"t"));
  window.on_close_request = [] {};  // this window asks first, and here keeps open
  ASSERT_TRUE(ShowAndWaitViewable(window));
  // The request a window manager sends for Alt+F4, its close button or a session's end.
  ASSERT_TRUE(test_support::SendCloseRequest(XId(window)));
  ASSERT_TRUE(test_support::PumpUntil([&] { return window.close_requests == 1; }));
  test_support::PumpPending();
  EXPECT_FALSE(window.IsClosed());
  EXPECT_TRUE(test_support::IsOnScreen(XId(window)));
  window.on_close_request = nullptr;  // the kit's own answer: closed with 0
  ASSERT_TRUE(test_support::SendCloseRequest(XId(window)));
  EXPECT_EQ(window.ShowModal(), 0);
  EXPECT_EQ(window.close_requests, 2);
}

TEST_F(ModalTest, DesktopCloseRequestOnABoxEndsItsLoopWithZero) {
  for (const char* skin : {kBoxSkin, kFeedbackSkin}) {
    SCOPED_TRACE(skin);
    SkinWindow box("mirolan_install_messagebox", skin);
    ASSERT_TRUE(box.Create(nullptr, L"t"));
    std::thread desktop([id = XId(box)] {
      ASSERT_TRUE(test_support::WaitUntil([&] { return test_support::IsOnScreen(id); }));
      EXPECT_TRUE(test_support::SendCloseRequest(id));
    });
    EXPECT_EQ(box.ShowModal(), 0);
    desktop.join();
    EXPECT_EQ(box.close_requests, 1);
  }
}

TEST_F(ModalTest, DesktopCloseRequestUnderAModalBoxBringsTheBoxForward) {
  SkinWindow window("mirolan_install", kMainSkin);
  ASSERT_TRUE(window.Create(nullptr, L"t"));
  ASSERT_TRUE(ShowAndWaitViewable(window));
  int box_result = 99;
  window.on_message = [&](uint32_t, std::any&) {
    SkinWindow box("mirolan_install_messagebox", kBoxSkin);
    ASSERT_TRUE(box.Create(window.GetHWND(), L"t"));
    // The desktop asks the window under the box to close, then the box itself.
    std::thread desktop([owner = XId(window), id = XId(box)] {
      ASSERT_TRUE(test_support::WaitUntil([&] { return test_support::IsOnScreen(id); }));
      EXPECT_TRUE(test_support::SendCloseRequest(owner));
      EXPECT_TRUE(test_support::SendCloseRequest(id));
    });
    box_result = box.ShowModal();
    desktop.join();
    window.Close(3);
  };
  ASSERT_TRUE(window.GetRef().PostMessage(1));
  EXPECT_EQ(window.ShowModal(), 3);
  EXPECT_EQ(box_result, 0);
  EXPECT_EQ(window.close_requests, 0) << "the owner of a modal box takes no close request";
}

TEST_F(ModalTest, CloseTakesTheWindowOffTheScreenWithoutTheLoopRunningAgain) {
  SkinWindow window("mirolan_install", kMainSkin);
  ASSERT_TRUE(window.Create(nullptr, L"t"));
  ASSERT_TRUE(ShowAndWaitViewable(window));
  window.Close(1);
  // The main thread blocks from here (as Exec does, joining the engine): the loop never runs.
  EXPECT_TRUE(test_support::WaitUntil([&] { return !test_support::IsOnScreen(XId(window)); },
                                      std::chrono::seconds(1)));
}

TEST_F(ModalTest, ClosingAWindowClosesTheBoxItOwns) {
  SkinWindow window("mirolan_install", kMainSkin);
  ASSERT_TRUE(window.Create(nullptr, L"t"));
  ASSERT_TRUE(ShowAndWaitViewable(window));
  int box_result = 99;
  bool box_off = false;
  window.on_message = [&](uint32_t, std::any&) {
    SkinWindow box("mirolan_install_feedback_box", kFeedbackSkin);
    ASSERT_TRUE(box.Create(window.GetHWND(), L"t"));
    ASSERT_TRUE(ShowAndWaitViewable(box));
    // The store asks the window to close while the user looks at the box.
    std::thread([ref = box.GetRef(), &window] {
      EXPECT_TRUE(ref.PostTask([&window] { window.Close(1); }));
    }).join();
    box_result = box.ShowModal();
    box_off = test_support::WaitUntil([&] { return !test_support::IsOnScreen(XId(box)); },
                                      std::chrono::seconds(1));
  };
  ASSERT_TRUE(window.GetRef().PostMessage(1));
  EXPECT_EQ(window.ShowModal(), 1);
  EXPECT_EQ(box_result, 0);
  EXPECT_TRUE(box_off) << "the box left the screen with its owner";
}

}  // namespace
}  // namespace ui_test
