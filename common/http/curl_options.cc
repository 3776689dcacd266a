#include "common/http/curl_options.h"

#include <cstdlib>
#include <mutex>

#include "common/http/tls_trust.h"
#include "common/http/transfer_limits.h"

namespace http {
namespace {

CURLcode AddExtraCas(CURL*, void* ssl_ctx, void*) {
  return AddExtraCaCertificates(static_cast<SSL_CTX*>(ssl_ctx)) ? CURLE_OK
                                                                : CURLE_SSL_CACERT_BADFILE;
}

}  // namespace

void CurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_ALL);
    std::atexit(curl_global_cleanup);
  });
}

void ApplyCommonCurlOptions(CURL* curl) {
  const TransferLimits limits = GetTransferLimits();
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ExtraCaBundlePath().empty()) {
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &AddExtraCas);
  }
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect_timeout_seconds));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.low_speed_bytes));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_seconds));
}

void FollowRedirects(CURL* curl, long max_redirects) {
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, max_redirects);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
}

}  // namespace http
