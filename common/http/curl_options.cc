/*
 * Sets on one easy handle the options every plain helper shares. When an extra CA bundle is
 * configured, it is added through an SSL-context callback that libcurl calls before the TLS
 * handshake.
 */
#include "common/http/curl_options.h"

#include "common/curl/set_opt.h"
#include "common/curl/socket_limits.h"
#include "common/http/tls_trust.h"
#include "common/http/transfer_limits.h"

namespace http {
namespace {

CURLcode AddExtraCas(CURL*, void* ssl_ctx, void*) {
  // A bundle that cannot be added fails the transfer with CURLE_SSL_CACERT_BADFILE instead of
  // going on with the system CAs alone.
  return AddExtraCaCertificates(static_cast<SSL_CTX*>(ssl_ctx)) ? CURLE_OK
                                                                : CURLE_SSL_CACERT_BADFILE;
}

}  // namespace

void ApplyCommonCurlOptions(CURL* curl) {
  const TransferLimits limits = GetTransferLimits();
  // Keeps libcurl from using signals for its time-outs, which a program with several threads
  // needs.
  curl::SetOpt(curl, CURLOPT_NOSIGNAL, 1L);
  curl::SetOpt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl::SetOpt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl::SetOpt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ExtraCaBundlePath().empty()) {
    curl::SetOpt(curl, CURLOPT_SSL_CTX_FUNCTION, &AddExtraCas);
  }
  curl::SetOpt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect_timeout_seconds));
  // The transfer is aborted when it moves fewer than low_speed_bytes per second for
  // low_speed_seconds in a row.
  curl::SetOpt(curl, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.low_speed_bytes));
  curl::SetOpt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_seconds));
  curl::NoteSocketLimits(curl);
}

void ApplyDeadline(CURL* curl, int32_t seconds) {
  curl::SetOpt(curl, CURLOPT_TIMEOUT, static_cast<long>(seconds));
}

void FollowRedirects(CURL* curl, long max_redirects) {
  curl::SetOpt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl::SetOpt(curl, CURLOPT_MAXREDIRS, max_redirects);
  curl::SetOpt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
}

}  // namespace http
