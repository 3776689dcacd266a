// The UI kit: what start-up gives it (module, resource folder, skin archive), the display, and
// the window lookups start-up uses on a running installer. Windows and controls: window.h and
// control.h.
//
// The kit stands on GTK 3 over X11. A window front end needs a display: OpenDisplay opens it
// (DISPLAY; GTK's X11 back end only, as window classes and cross-process lookups are X11's).
// Without one no window can be created; silent runs never call it. A server that does not
// answer within kDisplayAnswerWait counts as no display (display_probe.h), so nothing here waits
// on a mute server for longer; one that goes away while the kit uses it ends the process through
// the display-lost handler.
//
// Threads: the UI thread rule holds; everything here belongs to the main thread (the thread
// that opened the display), except the read-only accessors, which tests call after start-up.
#pragma once

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ui {

// A native window: its X11 window id. Null for none.
struct HWND__;
using HWND = HWND__*;

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;

// The UI kit's resource set-up (the paint manager's statics).
class PaintManager {
 public:
  static void SetInstance(const void* instance);
  // Folder of the skin files; also where the zip archive's entries are looked up from.
  static void SetResourcePath(const std::filesystem::path& folder);
  // Skin files come from a zip archive held in memory (bytes owned by the caller, alive for
  // the process: a module resource). `password` empty for none. A later call replaces the
  // skin for windows created afterwards.
  static void SetResourceZip(const void* data, size_t size, std::string_view password = {});

  static const void* instance();
  static const std::filesystem::path& resource_path();
  static size_t resource_zip_size();
  static const void* resource_zip();
};

// How long the X server has to answer the connection set-up before it counts as absent.
inline constexpr std::chrono::milliseconds kDisplayAnswerWait{5000};

// The threads the toolkit starts by itself (GLib's worker, Pango's font set-up) and those the
// window's run starts at the same time. GLib ends the process when a thread of its own cannot
// start, so the display is opened only when that many can run at once.
inline constexpr int kToolkitThreadRoom = 8;

// Opens the display for this process's windows. True when it is open; false when there is no
// DISPLAY, its server does not answer within kDisplayAnswerWait, the process limit leaves no
// room for kToolkitThreadRoom threads or GTK cannot open it, with the reason in `why`. The first
// call decides; later calls give the same answer. Main thread.
bool OpenDisplay(std::string* why = nullptr);
// True when OpenDisplay refused for want of threads (not of a display).
bool DisplayRefusedForThreads();
// True once OpenDisplay succeeded.
bool IsDisplayOpen();

// What happens when the X server of the open display goes away (killed, or the connection
// broken) while the kit uses it. GTK cannot go on without its display, so the kit never returns
// into it: it calls `handler` with the display's name on the thread that met the loss (the main
// thread, inside the kit), the handler ends the run without touching any window and gives the
// process's exit code, and the kit ends the process with it (std::exit). Without a handler the
// kit says so on the standard error stream and exits with code 1. Main thread.
void SetDisplayLostHandler(std::function<int(const std::string& display)> handler);

// The primary screen as the display gives it: its size in pixels and its logical pixels per
// inch (the X resource "Xft.dpi", else 96, as GTK takes it).
struct ScreenMetrics {
  int width = 0;
  int height = 0;
  double dpi_x = 0;
  double dpi_y = 0;
};
// From the kit's display when it is open, else from a short connection of its own to DISPLAY
// (start-up asks before any window front end opened the display; a silent run never opens it),
// not made when the server does not answer within kDisplayAnswerWait; a server lost during the
// questions gives none too. None without a display. Main thread.
std::optional<ScreenMetrics> PrimaryScreen();

// The top-level window of class `class_name` (X11 WM_CLASS, exact) and, when given, caption
// `title`, of any process on the display; null when none or no display is open.
HWND FindWindowW(std::wstring_view class_name, const wchar_t* title);
// SW_SHOWNORMAL maps, raises and asks the desktop to activate the window; SW_HIDE unmaps it.
// False for a null window or no display.
bool ShowWindow(HWND window, int command);

}  // namespace ui
