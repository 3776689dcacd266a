// What the transport needs from the SDK's configuration: where the service is, which queue file
// to use, how long a stop may wait, and where the SDK log goes. Handed to TransportMgr::Start by
// the reporting client.
//
// Host and port have environment settings (read by FromEnvironment):
//   MIROLAN_REPORT_HOST  the reporting service's host name or address (default kDefaultHost)
//   MIROLAN_REPORT_PORT  its TCP port, 1..65535 (default 8081); another value is ignored
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "telvor_sdk/packet/session_key.h"

class TelvorRequest;

struct TransportSettings {
  static constexpr char kDefaultHost[] = "report.zorvane.com";
  static constexpr uint16_t kDefaultPort = 8081;

  // Level-3 records of the SDK log: the function, the text and the statement that made the
  // record (its file and line are the record's, not the forwarder's).
  using Log = std::function<void(int level, std::string_view function, std::string_view text,
                                 const std::source_location& where)>;
  // The SDK log's request records: a tag ("Run_Request", "Request_Succeed", ...) and the request.
  using LogRequest = std::function<void(std::string_view tag, const TelvorRequest& request)>;

  std::string app_key;       // packs every request and names the queue file
  int uploader_type = 1;     // 1: TCP; anything else: an uploader that always fails
  std::string host = kDefaultHost;
  uint16_t port = kDefaultPort;
  std::string storage_dir;   // empty: the queue's default folder
  bool storage_enabled = true;
  std::chrono::milliseconds stop_timeout{1000};
  // The session key requests are packed under; none: the process's (telvor::SessionKey()).
  std::optional<telvor::SessionKeyRecord> session_key;
  Log log;                   // may be empty
  LogRequest log_request;    // may be empty

  // The defaults with MIROLAN_REPORT_HOST and MIROLAN_REPORT_PORT applied.
  static TransportSettings FromEnvironment();
};
