// What the desktop does to windows from outside, as a window manager would: the close request
// of Alt+F4 or a title bar's close button, whether a window is on the screen, and the icon it
// shows for a window. Each call
// uses an X connection of its own to this process's display (DISPLAY), so it works on any
// process's windows and from any thread, and never runs the kit's main loop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// An X11 window id.
using XWindowId = unsigned long;

// Sends `window` the close request a window manager sends: a WM_PROTOCOLS client message
// carrying WM_DELETE_WINDOW. False when it could not be sent (no display, no such window).
bool SendCloseRequest(XWindowId window);

// True while `window` is mapped and viewable; false once it is unmapped or gone.
bool IsOnScreen(XWindowId window);

// One image of a window's icon as the X server holds it (_NET_WM_ICON): ARGB pixels, row by row.
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> argb;
};
// Every image of the icon the desktop shows for `window`; empty when it has none (or is gone).
std::vector<IconImage> WindowIcon(XWindowId window);

// The viewable top-level windows whose X11 class (WM_CLASS, name or class) is `class_name`.
std::vector<XWindowId> ViewableWindows(const std::string& class_name);

}  // namespace test_support
