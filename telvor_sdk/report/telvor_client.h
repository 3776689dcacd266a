// The reporting SDK's client: takes the SDK settings once, keeps the parameters every event
// carries, and turns one usage event into a request for the transport (transport_mgr.h).
//
// An event's final parameters come from four sets; a later set wins for the same key:
//   the event's own, the common parameters, the SDK's fields ("event_time", "event_code", "seq",
//   "log_version", "log_id", "report_count"), the volatile parameters (asked once per event).
// Every value that leaves is valid UTF-8 (utf8_repair.h); keys are taken as they are.
//
// Threads: InitSDK, set_common_params and set_volatile_params at start-up, before the first
// event (they are guarded all the same, so a late change never tears a map); Report from any
// thread, without waiting for the network or the database.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "telvor_sdk/report/telvor_config.h"
#include "telvor_sdk/report/telvor_request.h"

using TelvorParams = std::map<std::string, std::string>;
// Key to provider; each provider guards its own caches.
using TelvorVolatileParams = std::map<std::string, std::function<std::string()>>;

class TelvorClient {
 public:
  TelvorClient() = delete;

  // Copies the settings (the debug app key replaces the key in debug mode; the SDK log is on only
  // then) and starts the transport.
  static void InitSDK(const TelvorConfig& config);
  // Merges `params` into the common parameters (values repaired); adds "A3", the machine id,
  // unless given.
  static void set_common_params(const TelvorParams& params);
  // Replaces the volatile parameters.
  static void set_volatile_params(TelvorVolatileParams params);
  // Builds one request and hands it to the transport. False when it cannot be packed (packing
  // cuts long values, so only an empty code or a failed allocation does that): it is then
  // logged in the SDK log and dropped, and the caller says so where it is seen. Never throws
  // for a failed build.
  static bool Report(const std::string& event_code, const TelvorParams& params);
};

// The app key that debug mode reports under: the setting MIROLAN_REPORT_DEBUG_APP_KEY when it
// is a valid app key, else the built-in one.
std::string DebugAppKey();

// The event's final parameters at `event_time_ms` (milliseconds since 1970 UTC).
TelvorParams MakeTelvorRequest(const std::string& event_code, const TelvorParams& params,
                               int64_t event_time_ms);
// Stores every pair of `source` in `destination`, values repaired when `repair`.
void MergeParams(TelvorParams& destination, const TelvorParams& source, bool repair);

namespace utils {
// One SDK log record about `request`: the tag, its event code, "log_id", "event_time" and report
// count.
void LogRequest(std::string_view tag, const TelvorRequest& request);
}  // namespace utils
