// The display and the cross-process window lookups over X11 (see ui.h).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "platform/base/graphics_driver_lock.h"
#include "platform/base/thread_start.h"
#include "platform/base/wide.h"
#include "platform/ui/display_probe.h"
#include "platform/ui/ui.h"
#include "platform/ui/window.h"
#include "platform/ui/window_table.h"

namespace ui {
namespace {

struct DisplayState {
  bool tried = false;
  bool open = false;
  bool no_thread_room = false;
  std::string why;
  std::string name;  // of the open display
  std::function<int(const std::string&)> lost_handler;
  bool lost = false;  // the lost display is being dealt with
};

DisplayState& State() {
  static DisplayState state;
  return state;
}

// The probe's verdict on `name`, asked once per name, so a mute server costs its wait once.
DisplayAnswer AnswerOf(const std::string& name) {
  static std::mutex mutex;
  static std::optional<std::pair<std::string, DisplayAnswer>> asked;  // guarded by mutex
  std::lock_guard lock(mutex);
  if (!asked || asked->first != name) asked.emplace(name, ProbeDisplay(name, kDisplayAnswerWait));
  return asked->second;
}

// Xlib calls the I/O error handler, then the display's exit handler, which by default ends the
// process. The handler only stays quiet; what follows is the exit handler's to decide.
int QuietIoError(Display*) { return 0; }

// A connection that may die without ending the process: its calls fail from then on.
void KeepRunning(Display*, void*) {}

// The kit's own display is gone: the run ends here, through the handler start-up gave.
void EndWithLostDisplay(Display*, void*) {
  DisplayState& state = State();
  // Xlib calls made while the run ends fail quietly.
  if (state.lost) return;
  state.lost = true;
  int code = 1;
  if (state.lost_handler) {
    code = state.lost_handler(state.name);
  } else {
    std::fprintf(stderr, "the X server of display %s went away\n", state.name.c_str());
  }
  std::exit(code);
}

Display* XDisplayOf() {
  if (!IsDisplayOpen()) return nullptr;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return gdk_x11_display_get_xdisplay(display);
}

// A foreign window may go away between the lookup and the query; its errors are expected.
class ErrorTrap {
 public:
  ErrorTrap() : display_(gdk_display_get_default()) { gdk_x11_display_error_trap_push(display_); }
  ~ErrorTrap() { gdk_x11_display_error_trap_pop_ignored(display_); }

 private:
  GdkDisplay* display_;
};

bool ClassMatches(Display* x, ::Window window, const std::string& wanted) {
  XClassHint hint{nullptr, nullptr};
  if (XGetClassHint(x, window, &hint) == 0) return false;
  const bool match = (hint.res_class && wanted == hint.res_class) ||
                     (hint.res_name && wanted == hint.res_name);
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return match;
}

std::optional<std::string> WindowTitle(Display* x, ::Window window) {
  const Atom net_wm_name = XInternAtom(x, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(x, window, net_wm_name, 0, 4096, False, utf8, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    std::string title(reinterpret_cast<char*>(data), count);
    XFree(data);
    return title;
  }
  char* name = nullptr;
  if (XFetchName(x, window, &name) != 0 && name != nullptr) {
    std::string title(name);
    XFree(name);
    return title;
  }
  return std::nullopt;
}

bool Viewable(Display* x, ::Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(x, window, &attributes) != 0 &&
         attributes.map_state == IsViewable;
}

// Top-level clients: the root's children and, under a reparenting window manager, their
// children (the frames' clients).
std::vector<::Window> TopLevelClients(Display* x) {
  std::vector<::Window> out;
  ::Window root_return = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(x, DefaultRootWindow(x), &root_return, &parent, &children, &count) == 0)
    return out;
  // Top of the stacking order first, as the desktop would pick.
  for (unsigned int i = count; i-- > 0;) {
    out.push_back(children[i]);
    ::Window* inner = nullptr;
    unsigned int inner_count = 0;
    if (XQueryTree(x, children[i], &root_return, &parent, &inner, &inner_count) != 0) {
      for (unsigned int j = inner_count; j-- > 0;) out.push_back(inner[j]);
      if (inner) XFree(inner);
    }
  }
  if (children) XFree(children);
  return out;
}

HWND ToHWND(::Window window) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(window)); }
::Window FromHWND(HWND hwnd) { return static_cast<::Window>(reinterpret_cast<uintptr_t>(hwnd)); }

}  // namespace

bool OpenDisplay(std::string* why) {
  DisplayState& state = State();
  if (!state.tried) {
    state.tried = true;
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') {
      state.why = "no display (DISPLAY is not set)";
    } else if (AnswerOf(name) == DisplayAnswer::kSilent) {
      const auto waited = std::chrono::duration_cast<std::chrono::seconds>(kDisplayAnswerWait);
      state.why = fmt::format("the display {} does not answer (waited {} s)", name, waited.count());
    } else if (!platform::ThreadRoom(kToolkitThreadRoom)) {
      state.no_thread_room = true;
      state.why = "the process limit (ulimit -u) leaves no room for the threads the window's "
                  "toolkit starts";
    } else {
      // Window classes and finding windows across processes are X11's; under Wayland the
      // desktop's X server serves.
      gdk_set_allowed_backends("x11");
      // Opening the display sets up the graphics driver, which the OpenGL probe may be doing
      // on another thread.
      bool opened = false;
      {
        std::lock_guard driver_lock(platform::GraphicsDriverLock());
        opened = gtk_init_check(nullptr, nullptr);
      }
      if (opened) {
        state.open = true;
        state.name = name;
        // GDK's own handler ends the process with 1 at once, saying nothing useful.
        XSetIOErrorHandler(QuietIoError);
        XSetIOErrorExitHandler(XDisplayOf(), EndWithLostDisplay, nullptr);
      } else {
        state.why = std::string("cannot open display ") + name;
      }
    }
  }
  if (why != nullptr) *why = state.why;
  return state.open;
}

bool IsDisplayOpen() { return State().open; }

bool DisplayRefusedForThreads() { return State().no_thread_room; }

void SetDisplayLostHandler(std::function<int(const std::string& display)> handler) {
  State().lost_handler = std::move(handler);
}

std::optional<ScreenMetrics> PrimaryScreen() {
  Display* x = XDisplayOf();
  Display* own = nullptr;
  if (x == nullptr) {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return std::nullopt;
    if (AnswerOf(name) == DisplayAnswer::kSilent) return std::nullopt;
    own = x = XOpenDisplay(name);
    if (x == nullptr) return std::nullopt;
    XSetIOErrorExitHandler(own, KeepRunning, nullptr);
  }
  ScreenMetrics metrics;
  const int screen = DefaultScreen(x);
  metrics.width = DisplayWidth(x, screen);
  metrics.height = DisplayHeight(x, screen);
  double dpi = 96;
  if (const char* text = XGetDefault(x, "Xft", "dpi")) {
    const double set = std::strtod(text, nullptr);
    if (set > 0) dpi = set;
  }
  metrics.dpi_x = metrics.dpi_y = dpi;
  if (own != nullptr) XCloseDisplay(own);
  return metrics;
}

HWND FindWindowW(std::wstring_view class_name, const wchar_t* title) {
  Display* x = XDisplayOf();
  if (x == nullptr) return nullptr;
  const std::string wanted = platform::WideToUtf8(class_name);
  const std::optional<std::string> wanted_title =
      title ? std::optional<std::string>(platform::WideToUtf8(title)) : std::nullopt;
  ErrorTrap trap;
  std::optional<::Window> hidden;
  for (::Window window : TopLevelClients(x)) {
    if (!ClassMatches(x, window, wanted)) continue;
    if (wanted_title && WindowTitle(x, window) != wanted_title) continue;
    // A shown window before one that exists unshown (a closed kit window lives on hidden).
    if (Viewable(x, window)) return ToHWND(window);
    if (!hidden) hidden = window;
  }
  return hidden ? ToHWND(*hidden) : nullptr;
}

bool ShowWindow(HWND hwnd, int command) {
  Display* x = XDisplayOf();
  if (hwnd == nullptr || x == nullptr) return false;
  if (Window* own = WindowFromHWND(hwnd)) {
    own->ShowWindow(command != SW_HIDE);
    return true;
  }
  const ::Window window = FromHWND(hwnd);
  ErrorTrap trap;
  if (command == SW_HIDE) {
    XWithdrawWindow(x, window, DefaultScreen(x));
  } else {
    XMapRaised(x, window);
    // Ask the desktop to bring it forward (EWMH); without a window manager nobody listens.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager: the request is the user's
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
  }
  XFlush(x);
  return true;
}

}  // namespace ui
