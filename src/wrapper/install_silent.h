// The front end of install mode 2: no window. Exec runs the whole installation on the calling
// (main) thread; on "complete" it leaves the silent completion marker, reports and hands the
// user over to the store; on "error" it reports the failure. Both end with Cancel, so the
// engine sends nothing more.
//
// Silent completion marker: the key kSilentCompletionMarkerKey under HKLM (the uninstall entry
// {365ADADE-814B-400C-877C-95E9F684BBEB} of the 32-bit view's path), created empty when an installation completes (a failure to create it is ignored).
//
// Threads: Exec and OnNotify run on the main thread (the engine runs there in this mode).
#pragma once

#include "src/wrapper/install_wrapper.h"

namespace mirolan {

inline constexpr wchar_t kSilentCompletionMarkerKey[] =
    L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    L"{365ADADE-814B-400C-877C-95E9F684BBEB}";

class InstallSilent final : public InstallWrapper {
 public:
  explicit InstallSilent(GlobalConfig& config) : InstallWrapper(config) {}
  ~InstallSilent() override;

  // "common_action" start; then either the completion at once (product already installed,
  // engine not run) or the engine's InstallMain. Returns 0.
  int Exec() override;
  // Acts on "complete" and "error"; "start", "download" and "install" are ignored.
  void OnNotify(const NotifyMessage& message) override;

 private:
  void OnComplete();
  void OnError();
};

}  // namespace mirolan
