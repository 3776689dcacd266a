// The start toast: one two-line desktop notification that tells a user who started the
// installer from another program that the download has begun. Shown through the desktop's
// notification service (freedesktop notifications over the session bus, libnotify).
//
// The set-up runs once per process, on the first call (concurrent first callers wait for it):
// the application identity is kToastAppName, and a notification service must answer on the
// session bus. A failed set-up is not retried: every call then logs "WinToast::initialize fail"
// and returns. A toast the service refuses logs "showToast fail". Nothing fails towards the
// caller; the toast belongs to the notification service once shown and outlives the installer.
//
// Threads: any thread (the engine's); it blocks on the session bus for at most its timeout.
#pragma once

#include <string>

namespace mirolan {

// The identity the toasts carry (the format "{}安装器" with "卓岚岚舟坊").
inline constexpr char kToastAppName[] = "卓岚岚舟坊安装器";

// How long the service should keep the toast on screen: a long toast, in milliseconds.
inline constexpr int kToastTimeoutMs = 25'000;

// Shows one toast: `title` on the first line, `text` on the second.
void ShowToast(const std::wstring& title, const std::wstring& text);

}  // namespace mirolan
