// The bounded display probe against a real X server (the test's Xvfb), a listener that never
// answers, one that hangs up unanswered, and names that lead nowhere; and what the kit makes of
// a mute server and of a server that goes away under it.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/ui/desktop_session.h"
#include "platform/ui/display_probe.h"
#include "platform/ui/ui.h"
#include "tests/support/test_util/mute_x_server.h"
#include "tests/support/ui_display/ui_display.h"

namespace {

using ui::DisplayAnswer;
using namespace std::chrono_literals;

// Generous: a loaded machine still answers within it. The mute cases wait it out in full.
constexpr std::chrono::milliseconds kAnswerBound = 10s;
constexpr std::chrono::milliseconds kMuteBound = 300ms;

TEST(DisplayProbeTest, RealServerAnswersInEveryLocalForm) {
  const std::string& display = test_support::PrivateDisplay();
  ASSERT_FALSE(display.empty()) << "Xvfb could not be started";
  for (const std::string& name : {display, display + ".0", "unix" + display, "unix/" + display}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ui::ProbeDisplay(name, kAnswerBound), DisplayAnswer::kAnswers);
  }
}

TEST(DisplayProbeTest, ListenerThatNeverAnswersIsSilent) {
  test_support::MuteXServer mute;
  ASSERT_FALSE(mute.display().empty());
  for (const std::string& name :
       {mute.display(), mute.display() + ".0", "tcp/" + mute.display(), "inet/" + mute.display()}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ui::ProbeDisplay(name, kMuteBound), DisplayAnswer::kSilent);
  }
}

TEST(DisplayProbeTest, ListenerThatHangsUpUnansweredIsUnreachable) {
  test_support::MuteXServer mute;
  ASSERT_FALSE(mute.display().empty());
  std::thread hang_up([fd = mute.fd()] {
    const int taken = ::accept(fd, nullptr, nullptr);
    if (taken >= 0) ::close(taken);
  });
  EXPECT_EQ(ui::ProbeDisplay(mute.display(), kAnswerBound), DisplayAnswer::kUnreachable);
  hang_up.join();
}

TEST(DisplayProbeTest, NamesThatLeadNowhereAreUnreachable) {
  std::string unused;
  {
    test_support::MuteXServer closed;  // its port is free again once it goes
    unused = closed.display();
  }
  ASSERT_FALSE(unused.empty());
  for (const std::string& name :
       {unused, std::string(":4093"), std::string(""), std::string("nocolon"), std::string(":"),
        std::string(":x"), std::string(":1."), std::string(":1x"), std::string("ftp/:0")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ui::ProbeDisplay(name, kMuteBound), DisplayAnswer::kUnreachable);
  }
}

// The kit does not open a display whose server does not answer, and asks it nothing.
TEST(DisplayProbeTest, KitCountsAMuteServerAsNoDisplay) {
  test_support::MuteXServer mute;
  ASSERT_FALSE(mute.display().empty());
  ::setenv("DISPLAY", mute.display().c_str(), 1);
  std::string why;
  EXPECT_FALSE(ui::OpenDisplay(&why));
  EXPECT_EQ(why, "the display " + mute.display() + " does not answer (waited 5 s)");
  EXPECT_EQ(ui::PrimaryScreen(), std::nullopt);
}

// A server that goes away under the open display: the kit hands the loss to the handler, never
// returns into GTK, and ends the process with the handler's code.
TEST(DisplayProbeDeathTest, LostServerEndsTheProcessThroughTheHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        test_support::XServer server;
        if (server.display().empty()) std::exit(1);
        ::setenv("DISPLAY", server.display().c_str(), 1);
        // This server has no session bus of the test's: the kit asks for none.
        ui::KeepSessionHelpersOff();
        if (!ui::OpenDisplay()) std::exit(2);
        ui::SetDisplayLostHandler([](const std::string& display) {
          std::fprintf(stderr, "lost %s\n", display.c_str());
          return 42;
        });
        server.Stop();
        test_support::PumpUntil([] { return false; }, 30s);
        std::exit(3);
      },
      ::testing::ExitedWithCode(42), "lost :[0-9]+");
}

}  // namespace
