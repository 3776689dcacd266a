// The reporting SDK's settings: one process-wide record, written once by TelvorClient::InitSDK
// before the first event and only read afterwards (by the client, the packets, the request
// storage and the transport).
#pragma once

#include <cstdint>
#include <string>

struct TelvorConfig {
  std::string app_key;        // 16 upper-case letters and digits; names the reporting application
  int32_t uploader_type = 1;  // 1: the TCP uploader
  bool debug = false;         // debug app key and the SDK log
  std::string storage_dir;    // folder of the request database (UTF-8)
  bool storage_enabled = true;
  int32_t stop_timeout_ms = 1000;  // how long the transport's stop waits for the queue
};

// The process's SDK settings (empty texts until InitSDK).
const TelvorConfig& TelvorSettings();
// InitSDK's write; nothing else calls it.
void SetTelvorSettings(const TelvorConfig& config);
