// One request of the fallback transport: the HTTP stack the installer falls back to when a
// libcurl transfer failed, built on a second, independent client (cpp-httplib) so that a fault
// of one stack does not take the other down.
//
// Send makes up to three attempts. Each attempt sends the request with freshly built headers
// (the extra header text, the cookie line, a fixed user agent), through the proxy that the
// environment names for the URL (proxy_env.h) unless one was set, follows at most
// kMaxRedirects redirects itself (http and https only, never from https down to http), and
// reads the response: the raw header text, the charset, Content-Length and cookies found in it,
// the status text and the body. A text-mode GET whose text opens "<html>" and never closes it
// counts as cut short (last error 13) and is tried again; any other response ends the attempts.
// TLS peers and host names are always verified (system CAs plus MIROLAN_CA_BUNDLE).
//
// Send ends within its deadline, all attempts and redirects included (transfer_limits.h: the
// file deadline when a download target is set, else the request deadline), with last error
// ERROR_WINHTTP_TIMEOUT when it ran out; a body that trickles below the low-speed bound is
// given up the same way, and one that passes the body ceiling with ERROR_FILE_TOO_LARGE.
//
// Errors are Win32 and WinHTTP numbers (winhttp_error.h); each attempt starts with last error 0,
// so a retry that succeeds reports none.
//
// Ownership and threads: one fetcher per request, used by one thread; the progress callback
// runs on that thread. Not copyable. A download target given to it must outlive Send.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace http {

class StagedFile;

// Milliseconds. Name resolution cannot be bounded separately here; the connect bound covers it.
// A value of 0 or less keeps the default of that bound.
struct WinHttpTimeouts {
  int32_t resolve_ms = 0;
  int32_t connect_ms = 60000;
  int32_t send_ms = 30000;
  int32_t receive_ms = 30000;
};

using ProgressCallback = std::function<void(double percent)>;

class WinHttpFetcher {
 public:
  static constexpr int kAttempts = 3;
  static constexpr int kMaxRedirects = 10;

  WinHttpFetcher(std::wstring url, ProgressCallback progress);
  ~WinHttpFetcher();
  WinHttpFetcher(const WinHttpFetcher&) = delete;
  WinHttpFetcher& operator=(const WinHttpFetcher&) = delete;

  // Request setup; call before Send.
  void set_request_body(std::string body) { request_body_ = std::move(body); }
  // Header lines, each ended by CR LF ("Name: value\r\n").
  void set_extra_headers(std::wstring headers) { extra_headers_ = std::move(headers); }
  void set_request_cookies(std::wstring cookies) { request_cookies_ = std::move(cookies); }
  // "host[:port]" of an HTTP proxy for this request, in place of the environment's.
  void set_proxy(std::wstring proxy) { proxy_ = std::move(proxy); }
  void set_proxy_credentials(std::wstring user, std::wstring password);
  void set_timeouts(const WinHttpTimeouts& timeouts) { timeouts_ = timeouts; }
  // Uses `charset` for text mode whatever the response says.
  void set_fixed_charset(std::wstring charset);
  // In binary mode the body streams into `target` (emptied at the start of every exchange)
  // instead of memory. Null: memory.
  void set_download_target(StagedFile* target) { download_target_ = target; }
  // The most body bytes taken: a response announcing or sending more is cut, not retried.
  void set_max_body_bytes(uint64_t bytes) { max_body_bytes_ = bytes; }
  // Once `*stop` is true the send ends within about 100 ms, with no further attempt and last
  // error ERROR_WINHTTP_OPERATION_CANCELLED. The flag must outlive Send.
  void set_stop_flag(const std::atomic<bool>* stop) { stop_ = stop; }

  // One request. `method` is "GET" or "POST" ("get" and "post" are taken as those); anything
  // else sets last error 87, an empty URL last error 3, and nothing is sent. A URL that does
  // not split (or whose host or path is too long) ends the send with nothing recorded. True
  // when a response (status line) arrived.
  bool Send(bool binary, std::wstring_view method);

  // Calls the progress callback with received x 100 / content length when both exist.
  void ReportProgress(uint64_t received);

  // The status code as text, "404" when no response arrived.
  std::wstring StatusCode() const;

  uint32_t last_error() const { return last_error_; }
  const std::wstring& host() const { return host_; }
  const std::wstring& raw_headers() const { return raw_headers_; }
  const std::wstring& response_text() const { return response_text_; }
  // Binary mode without a download target: the body bytes.
  const std::string& response_body() const { return response_body_; }
  // Bytes of the last response body, wherever they went.
  uint64_t body_length() const { return body_length_; }
  // False when the body of the last response was cut by an error.
  bool body_complete() const { return body_complete_; }
  const std::wstring& charset() const { return charset_; }
  uint64_t content_length() const { return content_length_; }
  const std::wstring& response_cookies() const { return response_cookies_; }

 private:
  struct Exchange;
  class ExchangeRun;
  enum class AttemptEnd { kResponse, kRetry };

  AttemptEnd Attempt(const std::string& url, const std::string& method, bool binary);
  Exchange RunExchange(const std::string& url, const std::string& method, bool with_body);
  void ResetResponse();
  void ParseHeaders();
  bool Stopped() const { return stop_ != nullptr && stop_->load(); }

  std::wstring url_;
  ProgressCallback progress_;
  std::wstring host_;
  std::wstring raw_headers_;
  std::wstring response_text_;
  std::wstring charset_ = L"utf-8";
  bool fixed_charset_ = false;
  std::string response_body_;
  uint64_t body_length_ = 0;
  bool body_complete_ = false;
  uint64_t content_length_ = 0;
  std::wstring response_cookies_;
  std::wstring request_cookies_;
  std::string request_body_;
  std::wstring extra_headers_;
  std::wstring proxy_;
  std::wstring proxy_user_;
  std::wstring proxy_password_;
  uint32_t last_error_ = 0;
  std::wstring status_text_;
  std::wstring user_agent_ = L"mirolan_install";
  WinHttpTimeouts timeouts_;
  StagedFile* download_target_ = nullptr;
  std::optional<uint64_t> max_body_bytes_;
  const std::atomic<bool>* stop_ = nullptr;
  std::chrono::steady_clock::time_point send_deadline_;  // set by Send
};

}  // namespace http
