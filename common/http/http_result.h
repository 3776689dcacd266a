// The outcome of every plain HTTP helper (libcurl and fallback transport alike). The helpers
// never throw for a failed transfer: everything a caller needs to judge the exchange is here.
#pragma once

#include <cstdint>
#include <string>

namespace http {

struct HttpResult {
  // Response body of the POST helpers (bytes as received for libcurl, UTF-8 for the fallback);
  // empty for file fetches and uploads.
  std::string body;
  // HTTP status. libcurl helpers: 0 when no response arrived or the target file could not be
  // opened. Fallback helpers: 404 when no status line was received at all.
  int32_t http_code = 0;
  // libcurl result code, errno (file could not be opened), or the last Win32/WinHTTP error of
  // the fallback transport; 0 when none.
  int32_t error_code = 0;
};

}  // namespace http
