// A private X server for UI tests, and the fixture that points the UI kit at it.
//
// Every test process gets its own Xvfb (started with -displayfd, so it picks a free display
// number itself); ctest runs each test case in a process of its own, so tests run in parallel
// without sharing a display or a window manager. The server is started on first use, DISPLAY
// is set to it (children inherit it), and it is stopped when the process exits.
//
// UiTest opens the kit's display there and hands the kit the skin archive the build made, as
// start-up does with the installer's resource. Tests then drive windows in-process on the main
// thread, pumping the main loop with PumpUntil while they wait.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/window.h"
#include "tests/support/ui_display/desktop.h"

namespace test_support {

// An X server of the test's own (Xvfb, started with -displayfd, so it picks a free display
// number itself), ended with the object. PrivateDisplay() is the process's shared one; a test
// that ends its server (to see what a lost display does) starts one of these instead.
class XServer {
 public:
  XServer();
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // ":N", empty when Xvfb could not be started.
  const std::string& display() const { return display_; }
  // Ends the server now (it closes every client's connection, and removes its socket and lock
  // file) and reaps it.
  void Stop();

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// The display name (":N") of this process's private X server, started on the first call with
// DISPLAY set to it; empty when Xvfb could not be started. A private session bus starts with it
// (DBUS_SESSION_BUS_ADDRESS set to it), so windows, and the programs the test starts, find a bus
// of their own and start no desktop helper that outlives the test.
const std::string& PrivateDisplay();

// The skin archive built by the tree (bytes alive for the process).
const std::string& SkinArchive();

// Runs the main loop until `done` gives true (checked after each iteration) or `timeout`
// passed; returns the last answer of `done`. Main thread.
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Runs every pending event of the main loop without waiting.
void PumpPending();

// Calls `check` on the main loop, again and again while it gives true, until the object goes.
// A check runs only when the loop has nothing more urgent to do (below layout, drawing, timers
// and posted messages) and at least 10 ms after the last one returned: a slow check (one that
// asks the X server or runs a program) delays itself, never the window it waits for, also on a
// busy machine. Main thread.
class IdleChecks {
 public:
  explicit IdleChecks(std::function<bool()> check);
  ~IdleChecks();
  IdleChecks(const IdleChecks&) = delete;
  IdleChecks& operator=(const IdleChecks&) = delete;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Runs `act` on the main loop as soon as a kit window of this process with X11 class
// `class_name` exists (looked for as IdleChecks checks), once; for acting on a modal box from
// inside its own loop. Main thread.
void AtWindow(const std::wstring& class_name, std::function<void(ui::Window&)> act);

// A condition that holds once GTK painted a frame of `window` (a kit window of this process,
// created by the time the condition is first asked) after the condition was first asked: it
// asks for a repaint then, so a picture taken once it holds shows what the window's controls
// held at that moment. Main thread.
std::function<bool()> PaintedAfterwards(const ui::Window& window);

// Saves what the display shows of window `hwnd` (any process's) as a PNG; false on failure.
bool SaveWindowPng(ui::HWND hwnd, const std::string& path);

// Every image of the icon the desktop shows for window `hwnd` (any process's, or by its decimal
// id), read from the private display (desktop.h); empty when it has none (or does not exist).
std::vector<IconImage> WindowIcon(ui::HWND hwnd);
std::vector<IconImage> WindowIcon(const std::string& window_id);
// `icon` in short: "WxH" per image, space-separated, each followed by "!" when its centre is
// not opaque or a corner is not clear (the program's icon is a rounded square).
std::string IconSummary(const std::vector<IconImage>& icon);

// Output of a program run with a plain argument vector (no shell) on the private display, and
// its exit code; e.g. {"xdotool", "search", "--class", "mirolan_install"}.
struct ProgramOutput {
  int code = -1;
  std::string out;
};
ProgramOutput RunOnDisplay(const std::vector<std::string>& argv);

// Fixture: the private display opened by the kit, the tree's skin installed.
class UiTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

}  // namespace test_support
