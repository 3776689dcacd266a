/*
 * Each exported call opens its own X connection through Open (XOpenDisplay with no name, so
 * DISPLAY decides), sets an ErrorTrap on it, sends its requests, and then calls Clean to learn
 * whether any request failed. The trap is declared after the connection, so it is destroyed first:
 * the previous error handler is back in place before XCloseDisplay runs. No call shares a
 * connection or keeps one between calls.
 */
#include "tests/support/ui_display/desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <utility>

namespace test_support {
namespace {

struct CloseDisplay {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using Connection = std::unique_ptr<Display, CloseDisplay>;

Connection Open() { return Connection(XOpenDisplay(nullptr)); }

// A window may go between two requests: its errors are expected, not fatal. The handler is the
// process's; it stays in place only while one call waits for its answers.
int failures = 0;
// Returning instead of exiting lets the request fail quietly; Clean reads the count.
int CountFailure(Display*, XErrorEvent*) {
  ++failures;
  return 0;
}

class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display) : display_(display) {
    // Reset on each trap, so errors counted during an earlier call never make this call's Clean
    // false.
    failures = 0;
    previous_ = XSetErrorHandler(&CountFailure);
  }
  ~ErrorTrap() { XSetErrorHandler(previous_); }
  // Waits for the answers so far; true when none was an error.
  bool Clean() {
    // Errors only arrive with the server's replies; syncing makes every request sent so far answer
    // before the count is read.
    XSync(display_, False);
    return failures == 0;
  }

 private:
  Display* display_;
  XErrorHandler previous_;
};

bool Viewable(Display* display, ::Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) != 0 &&
         attributes.map_state == IsViewable;
}

bool HasClass(Display* display, ::Window window, const std::string& class_name) {
  XClassHint hint{};
  // Zero when the window has no WM_CLASS or is gone; the strings are then not set, so nothing is
  // freed.
  if (XGetClassHint(display, window, &hint) == 0) return false;
  const bool match = (hint.res_name && class_name == hint.res_name) ||
                     (hint.res_class && class_name == hint.res_class);
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return match;
}

}  // namespace

bool SendCloseRequest(XWindowId window) {
  Connection display = Open();
  if (!display) return false;
  ErrorTrap trap(display.get());
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] =
      static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const Status sent = XSendEvent(display.get(), window, False, NoEventMask, &event);
  // XSendEvent only queues the event, so a nonzero status alone does not show the window existed;
  // the synced trap does.
  return sent != 0 && trap.Clean();
}

bool IsOnScreen(XWindowId window) {
  Connection display = Open();
  if (!display) return false;
  ErrorTrap trap(display.get());
  const bool viewable = Viewable(display.get(), window);
  return trap.Clean() && viewable;
}

std::vector<IconImage> WindowIcon(XWindowId window) {
  std::vector<IconImage> images;
  Connection display = Open();
  if (!display) return images;
  ErrorTrap trap(display.get());
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // 1 << 20 is counted in 32-bit units, and False leaves the property on the window.
  const int rc = XGetWindowProperty(display.get(), window,
                                    XInternAtom(display.get(), "_NET_WM_ICON", False), 0, 1 << 20,
                                    False, XA_CARDINAL, &type, &format, &count, &after, &data);
  if (rc == Success && data != nullptr && type == XA_CARDINAL && format == 32) {
    // Format 32 comes as C longs: width, height, then width x height pixels, image after image.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    size_t at = 0;
    while (at + 2 <= count) {
      IconImage image{static_cast<int>(values[at]), static_cast<int>(values[at + 1]), {}};
      const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
      at += 2;
      // A bad size or truncated data stops parsing but keeps the earlier images; e.g. count 6
      // holding {2, 2, four pixels} gives one 2x2 image, while count 5 gives none.
      if (image.width <= 0 || image.height <= 0 || at + pixels > count) break;
      for (size_t i = 0; i < pixels; ++i) {
        image.argb.push_back(static_cast<uint32_t>(values[at + i]));
      }
      at += pixels;
      images.push_back(std::move(image));
    }
  }
  if (data != nullptr) XFree(data);
  // The result is ignored: images parsed from a reply that arrived still stand.
  trap.Clean();
  return images;
}

std::vector<XWindowId> ViewableWindows(const std::string& class_name) {
  std::vector<XWindowId> found;
  Connection display = Open();
  if (!display) return found;
  ErrorTrap trap(display.get());
  ::Window root = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  // On failure `children` was never set, so there is nothing to free.
  if (XQueryTree(display.get(), DefaultRootWindow(display.get()), &root, &parent, &children,
                 &count) == 0) {
    return found;
  }
  for (unsigned i = 0; i < count; ++i) {
    if (Viewable(display.get(), children[i]) &&
        HasClass(display.get(), children[i], class_name)) {
      found.push_back(children[i]);
    }
  }
  if (children) XFree(children);
  // Windows that went meanwhile answer with errors; what was found still stands.
  trap.Clean();
  return found;
}

}  // namespace test_support
