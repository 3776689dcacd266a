// A skinned window of the UI kit (over GTK 3). A derived class names its window class and its
// skin description; Create builds the controls from the skin in the kit's skin archive
// (PaintManager::SetResourceZip: GtkBuilder XML, the skin's CSS "skin.css" and its "img/"
// PNGs), and InitWindow runs once they exist. Everything the user does reaches Notify:
//   "click"          a button or an option was clicked (sender: the control)
//   "selectchanged"  an option changed its selection
//   "timer"          a timer of SetTimer fired (sender: its control, timer_id: its id)
//   any other type   a custom notification sent with SendNotify or WindowRef::PostNotify,
//                    carrying its payload
// Messages posted with WindowRef::PostMessage reach HandleMessage.
//
// The window's X11 class (WM_CLASS, name and class) is GetWindowClassName, so FindWindowW
// finds it from any process on the display. The skin's caption band (widgets with the style
// class "caption") drags the window. With a compositor the window is drawn with the skin's
// transparency and shadow (the style class "composited" on the top-level); without one, opaque.
//
// The desktop's close (its close button, Alt+F4, the task bar, a session manager: the X11
// WM_DELETE_WINDOW request) never closes a window by itself: it reaches OnCloseRequest on the
// main loop, and the window decides. While a modal box of the window is up, the request brings
// the box forward instead (the owner under a modal box takes no input).
//
// Lifetime: the derived object owns the native window. Close hides it and takes it off the
// screen at once (the X server is told before Close returns, so a caller that then blocks
// leaves no frozen window behind), closes the modal boxes it owns (with 0), ends its modal loop
// (now or, when called before, as soon as ShowModal starts), stops its timers and closes its
// WindowRef: nothing posted afterwards is delivered (payloads are destroyed, unseen). The
// native window and the controls are destroyed with the object.
//
// Threads: main thread only (the UI thread rule), apart from WindowRef, which any thread may
// use. Modal loops nest: a box's ShowModal inside a window's ShowModal runs the same main
// context, so posted messages, timers and notifications of both keep flowing.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ui/control.h"
#include "platform/ui/icon.h"
#include "platform/ui/ui.h"

namespace ui {

inline constexpr char kClick[] = "click";
inline constexpr char kSelectChanged[] = "selectchanged";
inline constexpr char kTimer[] = "timer";

struct Notification {
  std::string type;
  Control* sender = nullptr;  // null when the named control does not exist
  std::string sender_name;
  int timer_id = 0;  // "timer" only
  std::any payload;  // custom notifications; owned by the notification
};

struct Size {
  int width = 0;
  int height = 0;
};

class WindowLink;

// A thread-safe handle on a window, for threads that hand their results to the main thread.
// Each post carries an owned payload; it is delivered on the main thread while the window is
// open, and destroyed unseen when the window has closed (or is destroyed before delivery).
// A handle may outlive its window; a default-built one refers to none.
class WindowRef {
 public:
  WindowRef() = default;
  explicit WindowRef(std::shared_ptr<WindowLink> link) : link_(std::move(link)) {}

  // Queues HandleMessage(id, payload). False, payload destroyed, when the window is gone.
  bool PostMessage(uint32_t id, std::any payload = {}) const;
  // Queues Notify with a custom notification of `type` sent by the control `control_name`.
  bool PostNotify(std::string_view control_name, std::string_view type,
                  std::any payload = {}) const;
  // Queues `task` to run on the main thread while the window is open.
  bool PostTask(std::function<void()> task) const;
  // True while the window is open (a moment later it may not be).
  bool IsOpen() const;

 private:
  std::shared_ptr<WindowLink> link_;
};

class Window {
 public:
  Window();
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // X11 class of the window, e.g. "mirolan_install".
  virtual std::string GetWindowClassName() const = 0;
  // Name of the skin description in the skin archive, e.g. "mirola_install_ui.xml".
  virtual std::string GetSkinFile() const = 0;
  // Called by Create once the controls exist, before the window is shown.
  virtual void InitWindow() {}
  // Every notification of the window (main thread).
  virtual void Notify(Notification& notification) { (void)notification; }
  // Every message posted with WindowRef::PostMessage (main thread).
  virtual void HandleMessage(uint32_t id, std::any& payload) {
    (void)id;
    (void)payload;
  }
  // The desktop asked to close the window (main thread, from the main loop). By default it
  // closes with 0, as a box's own close button does; a window with a way out of its own (a
  // confirmation) takes that way instead.
  virtual void OnCloseRequest() { Close(0); }

  // Builds the window from its skin, owned by `parent` when given (kept above it, centred on
  // it), titled `title` (the caption text the desktop shows). False when there is no display
  // (OpenDisplay), the skin description is missing or broken, or Create was called before; the
  // reason is logged to the standard error stream.
  bool Create(HWND parent, std::wstring_view title);
  bool IsCreated() const;
  // The native window (X11 window id); null before Create.
  HWND GetHWND() const;
  // The kit window of this process whose native window is `hwnd`; null for none or another
  // process's.
  static Window* FromHWND(HWND hwnd);

  // The control named `name`; null when the skin has none.
  Control* FindControl(std::string_view name) const;

  // Centres the window on its parent, else on its monitor.
  void CenterWindow();
  void ShowWindow(bool show = true);
  void Minimize();
  bool IsMinimized() const;
  // Shows the window modally (its parent stops taking input) and runs a nested main loop until
  // Close; returns Close's result. Returns at once when Close came first.
  int ShowModal();
  // Ends the window (see Lifetime). Later calls do nothing.
  void Close(int result = 0);
  bool IsClosed() const;

  // Size of the window's content (its skin size, or what ResizeClient asked for).
  void ResizeClient(int width, int height);
  Size GetClientSize() const;
  // The icon the desktop shows for the window (every image of `icon`, the X11 property
  // _NET_WM_ICON), as WM_SETICON sets it; null takes it away.
  void SetIcon(HICON icon);
  // Caption text.
  void SetTitle(std::wstring_view title);
  std::wstring GetTitle() const;

  // Timers send "timer" with `id` to Notify, sender `control`, every `interval_ms` until killed
  // or the window closes. Setting an existing (control, id) restarts it.
  bool SetTimer(Control* control, int id, unsigned interval_ms);
  void KillTimer(Control* control, int id);

  // Notifies synchronously (main thread), as a control of the window would.
  void SendNotify(Control* control, std::string_view type, std::any payload = {});

  // The handle other threads post through.
  WindowRef GetRef() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ui
