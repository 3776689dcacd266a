/*
 * Wraps WinHttpFetcher in two blocking calls that fill an HttpResult: a text-mode POST that
 * returns the response text as UTF-8, and a binary GET that streams into a StagedFile and commits
 * it only after a whole, non-empty 2xx body. Both read the status through StatusCode, so a request
 * with no response reports http_code 404.
 */
#include "common/http/winhttp_helpers.h"

#include <charconv>

#include "common/http/curl_helpers.h"
#include "common/http/staged_file.h"
#include "platform/base/wide.h"
#include "platform/base/win32_error.h"

namespace http {
namespace {

// The integer value of a status text, 0 when it holds none.
int32_t StatusValue(const std::wstring& text) {
  // from_chars needs narrow text and leaves value untouched when no digit leads, so "abc" gives 0
  // while "404" gives 404.
  const std::string narrow = platform::WideToUtf8(text);
  int32_t value = 0;
  std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
  return value;
}

}  // namespace

HttpResult WinHttpPost(const std::string& url, const std::string& body,
                       const std::string& content_type, const std::atomic<bool>* stop) {
  WinHttpFetcher fetcher(platform::Utf8ToWide(url), nullptr);
  fetcher.set_stop_flag(stop);
  fetcher.set_request_body(body);
  // Content-Length is the byte size of the UTF-8 body, not a character count; every line ends in
  // CR LF as set_extra_headers expects.
  fetcher.set_extra_headers(L"Content-Length: " + std::to_wstring(body.size()) +
                            L"\r\nContent-Type: " + platform::Utf8ToWide(content_type) +
                            L"\r\nUal-Access-Businessid: " + platform::Utf8ToWide(kBusinessId) +
                            L"\r\n");
  // The return value of Send is not needed, because with no response StatusCode already yields
  // "404".
  fetcher.Send(false, L"POST");
  HttpResult result;
  result.http_code = StatusValue(fetcher.StatusCode());
  result.body = platform::WideToUtf8(fetcher.response_text());
  result.error_code = static_cast<int32_t>(fetcher.last_error());
  return result;
}

HttpResult WinHttpDownload(const std::string& url, const std::wstring& path,
                           ProgressCallback progress, std::optional<WinHttpTimeouts> timeouts,
                           std::optional<uint64_t> max_bytes, const std::atomic<bool>* stop) {
  return WinHttpDownloadW(platform::Utf8ToWide(url), path, std::move(progress), timeouts,
                          max_bytes, stop);
}

HttpResult WinHttpDownloadW(const std::wstring& url, const std::wstring& path,
                            ProgressCallback progress, std::optional<WinHttpTimeouts> timeouts,
                            std::optional<uint64_t> max_bytes, const std::atomic<bool>* stop) {
  HttpResult result;
  StagedFile staged(platform::PathFromWide(path));
  // When the staged file cannot be opened, nothing is sent and the Win32 error is read at once.
  if (!staged.Open()) {
    result.http_code = 404;
    result.error_code = static_cast<int32_t>(platform::LastWin32Error());
    return result;
  }
  WinHttpFetcher fetcher(url, std::move(progress));
  if (timeouts) fetcher.set_timeouts(*timeouts);
  if (max_bytes) fetcher.set_max_body_bytes(*max_bytes);
  fetcher.set_stop_flag(stop);
  fetcher.set_download_target(&staged);
  const bool answered = fetcher.Send(true, L"GET");
  result.http_code = StatusValue(fetcher.StatusCode());
  result.error_code = static_cast<int32_t>(fetcher.last_error());
  // Commit only when a response arrived, its body was not cut, at least one byte came and the
  // status is 2xx; a 206 commits, while a 304 or an empty 200 does not.
  if (answered && fetcher.body_complete() && fetcher.body_length() > 0 &&
      result.http_code >= 200 && result.http_code < 300) {
    // A failed commit replaces the fetcher's error with the Win32 one, while http_code keeps its
    // 2xx status.
    if (!staged.Commit()) result.error_code = static_cast<int32_t>(platform::LastWin32Error());
  }
  return result;
}

}  // namespace http
