/*
 * Runs curl_global_init once per process and registers curl_global_cleanup to run at exit.
 */
#include "common/curl/global_init.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

namespace curl {

void CurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_ALL);
    std::atexit(curl_global_cleanup);
  });
}

}  // namespace curl
