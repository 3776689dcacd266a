/*
 * Builds transport settings from the defaults, then lets environment variables replace the host
 * and port when they are set and well formed.
 */
#include "telvor_sdk/report/transport_settings.h"

#include <cstdlib>
#include <string>

TransportSettings TransportSettings::FromEnvironment() {
  TransportSettings settings;
  if (const char* host = std::getenv("MIROLAN_REPORT_HOST"); host && *host) settings.host = host;
  if (const char* port = std::getenv("MIROLAN_REPORT_PORT"); port && *port) {
    char* end = nullptr;
    const long value = std::strtol(port, &end, 10);
    // A port such as "80x", "0" or "70000" leaves the default 8081.
    if (*end == '\0' && value >= 1 && value <= 65535) settings.port = static_cast<uint16_t>(value);
  }
  return settings;
}
