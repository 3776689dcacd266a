// The UI kit: what start-up gives it (module, resource folder, skin archive) and the window
// lookups start-up uses on a running installer.
//
// STAND-IN until the UI kit lands: it keeps what it is given, so start-up can be checked, and
// knows no windows (FindWindowW finds none; there is nothing to show).
//
// Threads: the UI thread rule holds; everything here belongs to the main thread, except the
// read-only accessors, which tests call after start-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace ui {

struct HWND__;
using HWND = HWND__*;

inline constexpr int SW_SHOWNORMAL = 1;

// The UI kit's resource set-up (the paint manager's statics).
class PaintManager {
 public:
  static void SetInstance(const void* instance);
  // Folder of the skin files; also where the zip archive's entries are looked up from.
  static void SetResourcePath(const std::filesystem::path& folder);
  // Skin files come from a zip archive held in memory (bytes owned by the caller, alive for
  // the process: a module resource). `password` empty for none.
  static void SetResourceZip(const void* data, size_t size, std::string_view password = {});

  static const void* instance();
  static const std::filesystem::path& resource_path();
  static size_t resource_zip_size();
};

// The top window of class `class_name` (and `title`, when given); null when none.
HWND FindWindowW(std::wstring_view class_name, const wchar_t* title);
// Shows the window as asked; false for a null window.
bool ShowWindow(HWND window, int command);

}  // namespace ui
