// The downloader's side of libcurl: the name of its easy-handle owner, where refused options are
// told, and the transfer settings every downloader request shares. The owners, the option setter
// and the global initialisation themselves are common/curl's.
#pragma once

#include <curl/curl.h>

#include "common/curl/curl_handles.h"
#include "common/curl/set_opt.h"
#include "surge/options.h"

namespace surge {

// Owns one easy handle and cleans it up when destroyed.
using ScopedCurl = curl::Easy;

// Refused options of a downloader handle go to the verbose sink, the handle named as
// `handle_name` ("curl" for the file-information request, "curl_" for a slice).
curl::OptionLog VerboseOptionLog(const Options* options, const char* handle_name);

// The most redirects any downloader request follows.
inline constexpr long kMaxRedirects = 10;

// Settings every downloader transfer gets whatever the options say: TLS peer and host
// verification on (with the extra CA file of MIROLAN_CA_BUNDLE when set, beside the system
// store), redirects bounded, only http, https, ftp and ftps spoken, also after a redirect, and
// sockets that note a descriptor limit met (curl::NoteSocketLimits).
void ApplyTransferSafety(CURL* curl, const curl::OptionLog& log);

// Builds `list` from the options' http_headers (curl::BuildHeaderList: a header holding a line
// break is left out, said on the verbose sink) and hands it to `curl` as CURLOPT_HTTPHEADER,
// told as `option_text` when refused. Nothing without headers. `list` must outlive the transfer.
void SetRequestHeaders(CURL* curl, curl::Slist& list, const Options* options,
                       const curl::OptionLog& log, const char* option_text);

}  // namespace surge
