// The store's report on the app it installs after the hand-over (IPC message 50001
// "InstallerAppInstallState", sent by the store, client 10001, to the installer), what the
// installer window shows of it, and the route of those messages to the window.
//
// Payload: {"state": text, "progress": text holding a decimal fraction 0..1, "is_installing_
// engine": boolean}; all three required with exactly these JSON types. The progress is read only
// for the state "app_downloading": a number from the start of the text (the rest ignored),
// independent of the process's locale; a text that starts with no number, a number beyond the
// range of a double, and NaN or infinity (the store is another process: its numbers are not
// trusted) make the payload malformed.
//
// Route: the first RouteStoreStates of the process registers the one handler of message 50001
// with the IPC manager (entries stay for the process; only the store's id is taken). Each
// received payload is read on the IPC dispatch thread; a malformed one is logged as
// "Json parse error, please check InstallerAppInstallState, <error>" and dropped; a good one is
// posted as kStoreStateMessage with the record as payload to the window routed last. Once that
// window has closed, or the route was taken back, records are dropped.
//
// Threads: everything here may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/ui/window.h"

namespace mirolan {

inline constexpr int32_t kInstallerAppInstallStateMessage = 50001;
// The window message a routed record arrives with (payload: InstallerAppInstallState).
inline constexpr uint32_t kStoreStateMessage = 50001;

struct InstallerAppInstallState {
  std::string state;
  std::string progress;
  bool is_installing_engine = false;
  // The progress as a number; read for "app_downloading" only, else 0. Always finite.
  double progress_value = 0.0;
};

// Reads the payload; throws std::exception with the reason when it is malformed (see above).
InstallerAppInstallState ReadInstallerAppInstallState(const nlohmann::json& data);

// The percent shown for a download at progress scale `scale` (the part of the bar the product's
// own installation filled) and progress `progress` (0..1): scale x 100 plus the rest of the bar
// times the progress, kept within 0..100; nothing when the result is not a finite number.
std::optional<double> StoreDownloadPercent(double scale, double progress);

// The name the store's texts show: "虚拟化组件" while the store installs the engine, else the app's
// display name (UTF-8) as texts show it (ShownDisplayName).
std::wstring StoreProgressName(bool installing_engine, const std::string& display_name);

// "正在启动虚拟化组件，请稍后...": shown when an app of type 1 has been downloaded.
std::wstring StartingEngineText();

// Records of message 50001 go to `window` from now on (see Route above); `owner` names the
// caller, so that only it takes the route back.
void RouteStoreStates(const void* owner, ui::WindowRef window);
// Drops the records from now on, when `owner` holds the route.
void UnrouteStoreStates(const void* owner);

}  // namespace mirolan
