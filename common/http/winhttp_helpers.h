// The fallback transport's two helpers, which callers use when the libcurl helper failed:
// a POST that returns the response text, and a GET into a file. Same contract as the libcurl
// helpers (any thread, blocking, never throw); see winhttp_fetcher.h for attempts, redirects,
// proxy and TLS.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "common/http/http_result.h"
#include "common/http/winhttp_fetcher.h"

namespace http {

// POSTs `body` to `url` in text mode with the header lines "Content-Length: <n>",
// "Content-Type: <content_type>" (the line stays, empty, when content_type is empty) and
// "Ual-Access-Businessid: pc_qzp". http_code is the response status (404 when none arrived),
// body the response text in UTF-8, error_code the fetcher's last error. `stop`, when given, ends
// the request soon after it becomes true (WinHttpFetcher::set_stop_flag).
HttpResult WinHttpPost(const std::string& url, const std::string& body,
                       const std::string& content_type,
                       const std::atomic<bool>* stop = nullptr);

// GETs `url` (UTF-8) into the file at `path`: see WinHttpDownloadW.
HttpResult WinHttpDownload(const std::string& url, const std::wstring& path,
                           ProgressCallback progress = nullptr,
                           std::optional<WinHttpTimeouts> timeouts = std::nullopt,
                           std::optional<uint64_t> max_bytes = std::nullopt,
                           const std::atomic<bool>* stop = nullptr);

// GETs `url` in binary mode, streaming the body into a temporary file beside `path` that
// replaces the file only when a 2xx response with at least one byte arrived whole; otherwise the
// file is left as it was and the temporary file removed. `timeouts`, when given, replace the
// fetcher's. `max_bytes`, when given, is the most the file may have: a response announcing or
// sending more fails with ERROR_FILE_TOO_LARGE. `stop`, when given, ends the download soon
// after it becomes true (WinHttpFetcher::set_stop_flag). When the temporary file cannot be
// created nothing is sent: http_code 404, error_code the Win32 error.
HttpResult WinHttpDownloadW(const std::wstring& url, const std::wstring& path,
                            ProgressCallback progress = nullptr,
                            std::optional<WinHttpTimeouts> timeouts = std::nullopt,
                            std::optional<uint64_t> max_bytes = std::nullopt,
                            const std::atomic<bool>* stop = nullptr);

}  // namespace http
