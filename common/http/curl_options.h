// What every libcurl transfer of the plain helpers shares: TLS peer and host verification with
// the extra CA bundle, the http/https-only rule, and the stall guards of transfer_limits.h. The
// library's global initialisation is curl::CurlGlobalInit (common/curl/global_init.h).
#pragma once

#include <curl/curl.h>

#include <cstdint>

namespace http {

// Verification on (system CAs plus MIROLAN_CA_BUNDLE), only http and https, no signals, the
// connect time-out and the low-speed abort, sockets that note a descriptor limit met
// (curl::NoteSocketLimits). Redirects stay off.
void ApplyCommonCurlOptions(CURL* curl);

// Ends the whole transfer after `seconds` (a TransferLimits deadline).
void ApplyDeadline(CURL* curl, int32_t seconds);

// Follows at most `max_redirects` redirects, to http or https targets only.
void FollowRedirects(CURL* curl, long max_redirects);

// Redirects that a download follows before it gives up.
inline constexpr long kMaxDownloadRedirects = 10;

}  // namespace http
