// Messages posted from other threads: delivered on the main thread in order with their owned
// payloads while the window is open; refused, and their payloads destroyed unseen, once it has
// closed or is destroyed, also when they were queued before.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "tests/platform/ui/skin_window.h"
#include "tests/support/ui_display/ui_display.h"

namespace ui_test {
namespace {

using test_support::PumpUntil;

// A payload that counts its live copies, to see who destroyed what.
struct Tracked {
  // Every construction and copy adds one to the shared counter, and each destruction takes one
  // away. With no move constructor declared, moves use the copy, so the counter is the number of
  // live Tracked objects across all threads.
  explicit Tracked(std::shared_ptr<std::atomic<int>> live, int value)
      : live(std::move(live)), value(value) {
    ++*this->live;
  }
  Tracked(const Tracked& other) : live(other.live), value(other.value) { ++*live; }
  ~Tracked() { --*live; }
  std::shared_ptr<std::atomic<int>> live;
  int value;
};

class PostTest : public test_support::UiTest {};

TEST_F(PostTest, PostsFromThreadsArriveInOrderOnTheMainThread) {
  SkinWindow window("mirolan_install", kMainSkin);
  ASSERT_TRUE(window.Create(nullptr, L"t"));
  const std::thread::id main = std::this_thread::get_id();
  std::vector<int> messages;
  std::vector<std::string> notes;
  int tasks = 0;
  window.on_message = [&](uint32_t id, std::any& payload) {
    EXPECT_EQ(std::this_thread::get_id(), main);
    EXPECT_EQ(id, 0x0401u);
    messages.push_back(std::any_cast<int>(payload));
  };
  window.on_notify = [&](ui::Notification& n) {
    EXPECT_EQ(std::this_thread::get_id(), main);
    // The note pairs the sender control's name with the string payload, so the notification posted
    // below gives "feedback_label:42".
    notes.push_back(n.sender_name + ":" + std::any_cast<std::string>(n.payload));
  };
  const ui::WindowRef ref = window.GetRef();
  std::thread sender([ref, &tasks, main] {
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(ref.PostMessage(0x0401, i));
    EXPECT_TRUE(ref.PostNotify("feedback_label", "zr_config_loaded", std::string("42")));
    EXPECT_TRUE(ref.PostTask([&tasks, main] {
      EXPECT_EQ(std::this_thread::get_id(), main);
      ++tasks;
    }));
  });
  sender.join();
  // The task was posted last, so once it has run, every message and the notification sent before
  // it have been delivered, given that delivery keeps order.
  ASSERT_TRUE(PumpUntil([&] { return tasks == 1; }));
  ASSERT_EQ(messages.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(messages[i], i);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "feedback_label:42");
  EXPECT_TRUE(ref.IsOpen());
}

TEST_F(PostTest, QueuedPostsAreDroppedWhenTheWindowClosesAndLaterOnesRefused) {
  auto live = std::make_shared<std::atomic<int>>(0);
  SkinWindow window("mirolan_install", kMainSkin);
  ASSERT_TRUE(window.Create(nullptr, L"t"));
  int delivered = 0;
  window.on_message = [&](uint32_t, std::any&) { ++delivered; };
  const ui::WindowRef ref = window.GetRef();
  // Queued, not yet delivered: the main loop has not run.
  std::thread([ref, live] {
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(ref.PostMessage(1, Tracked(live, i)));
  }).join();
  // Ten live objects: each temporary passed to PostMessage is gone, and the queue holds one
  // payload per message.
  EXPECT_EQ(live->load(), 10);
  // Close destroys the queued payloads at once, without the main loop running.
  window.Close(1);
  EXPECT_EQ(live->load(), 0) << "queued payloads destroyed at the close";
  EXPECT_FALSE(ref.IsOpen());
  std::thread([ref, live] {
    EXPECT_FALSE(ref.PostMessage(1, Tracked(live, 99)));
    EXPECT_FALSE(ref.PostNotify("feedback_label", "zr_config_loaded", Tracked(live, 98)));
    // The closure that owns a Tracked is refused too and destroyed with its capture.
    EXPECT_FALSE(ref.PostTask([keep = Tracked(live, 97)] {}));
  }).join();
  EXPECT_EQ(live->load(), 0) << "refused payloads destroyed by the sender";
  // Running the loop now shows that nothing queued before the close is delivered late.
  test_support::PumpPending();
  EXPECT_EQ(delivered, 0);
}

TEST_F(PostTest, SendersOutliveTheWindowWithoutTouchingIt) {
  auto live = std::make_shared<std::atomic<int>>(0);
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0};
  std::thread sender;
  int delivered = 0;
  {
    SkinWindow window("mirolan_install", kMainSkin);
    ASSERT_TRUE(window.Create(nullptr, L"t"));
    window.on_message = [&](uint32_t, std::any& payload) {
      EXPECT_GE(std::any_cast<Tracked&>(payload).value, 0);
      ++delivered;
    };
    // A worker that keeps reporting, as the engine does, until told to stop.
    sender = std::thread([ref = window.GetRef(), live, &stop, &refused] {
      for (int i = 0; !stop; ++i) {
        if (!ref.PostMessage(7, Tracked(live, i))) ++refused;
        std::this_thread::yield();
      }
    });
    // At least 20 deliveries show the worker's posts were reaching the open window before it goes.
    ASSERT_TRUE(PumpUntil([&] { return delivered >= 20; }));
  }  // the window goes while the worker still posts
  // Twenty refusals after the window's destruction show that the worker's ref fails instead of
  // reaching the destroyed window.
  ASSERT_TRUE(PumpUntil([&] { return refused.load() >= 20; }));
  stop = true;
  sender.join();
  // One last pump, after which no Tracked may be alive in the queue or in the sender.
  test_support::PumpPending();
  EXPECT_EQ(live->load(), 0) << "no payload left behind";
}

TEST_F(PostTest, PostsBeforeCreateWaitForTheMainLoop) {
  SkinWindow window("mirolan_install", kMainSkin);
  std::vector<int> got;
  window.on_message = [&](uint32_t, std::any& payload) { got.push_back(std::any_cast<int>(payload)); };
  // A ref taken before Create already accepts posts; the message waits and arrives once Create has
  // run and the loop is pumped.
  std::thread([ref = window.GetRef()] { EXPECT_TRUE(ref.PostMessage(3, 5)); }).join();
  ASSERT_TRUE(window.Create(nullptr, L"t"));
  ASSERT_TRUE(PumpUntil([&] { return !got.empty(); }));
  EXPECT_EQ(got, std::vector<int>{5});
}

TEST(PostWithoutWindowTest, DefaultRefRefusesEverything) {
  // A default-constructed ref belongs to no window and refuses every kind of post.
  const ui::WindowRef none;
  EXPECT_FALSE(none.IsOpen());
  EXPECT_FALSE(none.PostMessage(1, 2));
  EXPECT_FALSE(none.PostNotify("x", "y", 3));
  EXPECT_FALSE(none.PostTask([] {}));
}

}  // namespace
}  // namespace ui_test
