// What every libcurl transfer of the installer shares, so that the plain helpers and the
// segmented downloader behave alike: the one global initialisation, TLS peer and host
// verification with the extra CA bundle, the http/https-only rule, and the stall guards of
// transfer_limits.h.
#pragma once

#include <curl/curl.h>

namespace http {

// libcurl's global initialisation with all features, once per process; its clean-up is
// registered to run at exit. Runs during static initialisation of any program that links the
// libcurl helpers; calling it again is harmless.
void CurlGlobalInit();

// Verification on (system CAs plus MIROLAN_CA_BUNDLE), only http and https, no signals, the
// connect time-out and the low-speed abort. Redirects stay off.
void ApplyCommonCurlOptions(CURL* curl);

// Follows at most `max_redirects` redirects, to http or https targets only.
void FollowRedirects(CURL* curl, long max_redirects);

// Redirects that a download follows before it gives up.
inline constexpr long kMaxDownloadRedirects = 10;

}  // namespace http
