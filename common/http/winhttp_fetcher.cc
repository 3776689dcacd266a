#include "common/http/winhttp_fetcher.h"

#include <netdb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "common/http/proxy_env.h"
#include "common/http/response_text.h"
#include "common/http/staged_file.h"
#include "common/http/text_match.h"
#include "common/http/tls_trust.h"
#include "common/http/transfer_limits.h"
#include "common/http/url_parts.h"
#include "common/http/winhttp_error.h"
#include "platform/base/thread_start.h"
#include "platform/base/wide.h"
#include "platform/base/win32_error.h"

namespace http {
namespace {

using Clock = std::chrono::steady_clock;

// Buffer sizes of the URL split: a longer host name or path does not split.
constexpr size_t kMaxHostChars = 260;
constexpr size_t kMaxPathChars = 1300;

bool IsRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// "Name: value\r\n" lines into headers; a line without a colon is dropped.
httplib::Headers ParseHeaderLines(const std::string& text) {
  httplib::Headers headers;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 2;
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    size_t value_start = colon + 1;
    while (value_start < line.size() && (line[value_start] == ' ' || line[value_start] == '\t')) {
      ++value_start;
    }
    headers.emplace(line.substr(0, colon), line.substr(value_start));
  }
  return headers;
}

std::wstring RawHeaderText(const httplib::Response& res) {
  std::string text = (res.version.empty() ? std::string("HTTP/1.1") : res.version) + " " +
                     std::to_string(res.status) + " " + res.reason + "\r\n";
  for (const auto& [name, value] : res.headers) text += name + ": " + value + "\r\n";
  text += "\r\n";
  return platform::Utf8ToWide(text);
}

bool HostResolves(const std::string& host) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (found != nullptr) ::freeaddrinfo(found);
  return rc == 0;
}

// Ends a send that outlasts its deadline, or whose caller set its stop flag: the client's own
// time-outs bound each wait, not the whole request, so a server that drips its head or body would
// hold it for ever. Stops the client from a thread of its own (the one call of the client that is
// safe from another thread), again and again until the send returned, since a stop while
// connecting has nothing to end yet. The stop flag is looked at every kStopPollMs. When no thread
// can be started (a process limit) the send goes on unwatched: the client's own time-outs still
// bound each wait, and the body's pieces look at the flag and the deadline themselves.
class DeadlineWatch {
 public:
  static constexpr int kStopPollMs = 100;

  DeadlineWatch(httplib::Client& client, Clock::time_point deadline,
                const std::atomic<bool>* stop) {
    platform::StartThread(thread_, [this, &client, deadline, stop] {
      Watch(client, deadline, stop);
    });
  }
  ~DeadlineWatch() { Finish(); }
  DeadlineWatch(const DeadlineWatch&) = delete;
  DeadlineWatch& operator=(const DeadlineWatch&) = delete;

  // Call when the send returned; true when the deadline ended it.
  bool Finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  void Watch(httplib::Client& client, Clock::time_point deadline,
             const std::atomic<bool>* stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (stop != nullptr && stop->load()) break;
      const Clock::time_point now = Clock::now();
      if (now >= deadline) break;
      const Clock::time_point until =
          stop == nullptr ? deadline
                          : std::min(deadline, now + std::chrono::milliseconds(kStopPollMs));
      if (wake_.wait_until(lock, until, [this] { return done_; })) return;
    }
    fired_ = true;
    while (!done_) {
      lock.unlock();
      client.stop();
      lock.lock();
      wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return done_; });
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;   // guarded by mutex_
  bool fired_ = false;  // written by the watch thread, read after it was joined
  std::thread thread_;  // last: starts once everything above exists; none when it could not
};

void SetTimeout(int32_t ms, int32_t fallback_ms, const std::function<void(time_t, time_t)>& set) {
  const int32_t value = ms > 0 ? ms : fallback_ms;
  set(value / 1000, static_cast<time_t>(value % 1000) * 1000);
}

}  // namespace

struct WinHttpFetcher::Exchange {
  enum class Kind { kFailed, kRedirect, kResponse } kind = Kind::kFailed;
  uint32_t error = 0;
  int status = 0;
  std::string location;
};

WinHttpFetcher::WinHttpFetcher(std::wstring url, ProgressCallback progress)
    : url_(std::move(url)), progress_(std::move(progress)) {}

WinHttpFetcher::~WinHttpFetcher() = default;

void WinHttpFetcher::set_proxy_credentials(std::wstring user, std::wstring password) {
  proxy_user_ = std::move(user);
  proxy_password_ = std::move(password);
}

void WinHttpFetcher::set_fixed_charset(std::wstring charset) {
  charset_ = std::move(charset);
  fixed_charset_ = true;
}

bool WinHttpFetcher::Send(bool binary, std::wstring_view method) {
  if (url_.empty()) {
    last_error_ = platform::ERROR_PATH_NOT_FOUND;
    return false;
  }
  std::string verb;
  if (method == L"GET" || method == L"get") {
    verb = "GET";
  } else if (method == L"POST" || method == L"post") {
    verb = "POST";
  } else {
    last_error_ = platform::ERROR_INVALID_PARAMETER;
    return false;
  }
  const std::string url = platform::WideToUtf8(url_);
  const auto parts = SplitUrl(url);
  if (!parts || parts->host.size() >= kMaxHostChars || parts->target.size() >= kMaxPathChars) {
    return false;
  }
  host_ = platform::Utf8ToWide(parts->host);
  const TransferLimits limits = GetTransferLimits();
  send_deadline_ = Clock::now() + std::chrono::seconds(download_target_ != nullptr
                                                           ? limits.file_deadline_seconds
                                                           : limits.request_deadline_seconds);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (Attempt(url, verb, binary) == AttemptEnd::kResponse) return true;
    if (Stopped()) {
      last_error_ = ERROR_WINHTTP_OPERATION_CANCELLED;
      return false;
    }
    if (Clock::now() >= send_deadline_) {
      last_error_ = ERROR_WINHTTP_TIMEOUT;
      return false;
    }
  }
  return false;
}

WinHttpFetcher::AttemptEnd WinHttpFetcher::Attempt(const std::string& url,
                                                   const std::string& method, bool binary) {
  last_error_ = 0;
  std::string current_url = url;
  std::string current_method = method;
  bool with_body = method == "POST";
  for (int hop = 0;; ++hop) {
    ResetResponse();
    const Exchange exchange = RunExchange(current_url, current_method, with_body);
    if (exchange.kind == Exchange::Kind::kFailed) {
      last_error_ = exchange.error;
      ResetResponse();
      return AttemptEnd::kRetry;
    }
    if (exchange.kind == Exchange::Kind::kResponse) {
      if (exchange.error != 0) last_error_ = exchange.error;
      break;
    }
    // A redirect: bounded, to http or https, never from https down to http.
    const auto from = SplitUrl(current_url);
    const auto next = from ? ResolveLocation(*from, exchange.location) : std::nullopt;
    if (hop >= kMaxRedirects || !next || (from->secure() && !next->secure())) {
      last_error_ = ERROR_WINHTTP_REDIRECT_FAILED;
      ResetResponse();
      return AttemptEnd::kRetry;
    }
    if (exchange.status == 303 || ((exchange.status == 301 || exchange.status == 302) &&
                                   current_method == "POST")) {
      current_method = "GET";
      with_body = false;
    }
    current_url = next->ToString();
  }

  if (!binary) {
    response_text_ = DecodeResponseText(response_body_, charset_);
    if (method == "GET" && response_text_.find(L"<html>") != std::wstring::npos &&
        response_text_.find(L"</html>") == std::wstring::npos) {
      last_error_ = platform::ERROR_INVALID_DATA;
      return AttemptEnd::kRetry;
    }
  }
  return AttemptEnd::kResponse;
}

// One request and its response, no redirect followed: the connection with its time-outs and
// trust, the proxy, the request's headers and body, then the response's head, its body (with
// progress and the stall guard) and what the exchange came to.
class WinHttpFetcher::ExchangeRun {
 public:
  ExchangeRun(WinHttpFetcher& fetcher, const UrlParts& parts)
      : fetcher_(fetcher), parts_(parts), limits_(GetTransferLimits()) {}

  Exchange Run(const std::string& method, bool with_body) {
    httplib::Client client(parts_.Origin());
    ApplyTimeouts(client);
    if (!TrustServer(client)) return exchange_;
    const std::optional<ProxyServer> proxy = RequestProxy();
    if (proxy) {
      client.set_proxy(proxy->host, proxy->port);
      if (!proxy->user.empty()) client.set_proxy_basic_auth(proxy->user, proxy->password);
    }
    httplib::Request request = BuildRequest(method, with_body);
    request.response_handler = [this](const httplib::Response& response) {
      headers_seen_ = true;
      if (!TakeResponseHead(response)) {
        cancel_ = Cancel::kRedirect;
        return false;
      }
      if (AboveCeiling(fetcher_.content_length_)) {
        cancel_ = Cancel::kTooLarge;
        return false;
      }
      return true;
    };
    request.content_receiver = [this](const char* data, size_t size, uint64_t, uint64_t) {
      return TakeBodyChunk(data, size);
    };

    httplib::Response response;
    httplib::Error error = httplib::Error::Success;
    const Clock::time_point started = Clock::now();
    DeadlineWatch watch(client, fetcher_.send_deadline_, fetcher_.stop_);
    const bool sent = client.send(request, response, error);
    deadline_hit_ = watch.Finish() || cancel_ == Cancel::kWatch;
    stopped_ = deadline_hit_ && fetcher_.Stopped();
    if (cancel_ == Cancel::kRedirect) {
      exchange_.kind = Exchange::Kind::kRedirect;
      return exchange_;
    }
    if (sent || headers_seen_) return EndResponse(sent, response);
    exchange_.error = FailedSendError(error, proxy.has_value(), started);
    return exchange_;
  }

 private:
  // kWatch: a body piece met the stop flag or the deadline.
  enum class Cancel { kNone, kRedirect, kSink, kTooSlow, kTooLarge, kWatch };

  bool AboveCeiling(uint64_t bytes) const {
    return fetcher_.max_body_bytes_ && bytes > *fetcher_.max_body_bytes_;
  }

  // The fetcher's time-outs and socket options; redirects, keep-alive and compression stay ours to handle.
  void ApplyTimeouts(httplib::Client& client) const {
    client.set_follow_location(false);
    client.set_keep_alive(false);
    client.set_decompress(false);
    client.set_compress(false);
    // The request's head and body are two writes: the body must not wait for the server to
    // acknowledge the head, which a server may delay (Nagle's rule against delayed ACKs).
    client.set_tcp_nodelay(true);
    const WinHttpTimeouts& timeouts = fetcher_.timeouts_;
    SetTimeout(timeouts.connect_ms, WinHttpTimeouts().connect_ms,
               [&](time_t s, time_t us) { client.set_connection_timeout(s, us); });
    SetTimeout(timeouts.send_ms, WinHttpTimeouts().send_ms,
               [&](time_t s, time_t us) { client.set_write_timeout(s, us); });
    SetTimeout(timeouts.receive_ms, WinHttpTimeouts().receive_ms,
               [&](time_t s, time_t us) { client.set_read_timeout(s, us); });
  }

  // For https, peer verification with the extra CAs; false (error recorded) when those cannot
  // be read.
  bool TrustServer(httplib::Client& client) {
    if (!parts_.secure()) return true;
    client.enable_server_certificate_verification(true);
    if (SSL_CTX* ctx = client.ssl_context(); ctx != nullptr && !AddExtraCaCertificates(ctx)) {
      exchange_.error = ERROR_WINHTTP_SECURE_FAILURE;
      return false;
    }
    return true;
  }

  // The proxy set on the fetcher (with its credentials), else the environment's for the URL.
  std::optional<ProxyServer> RequestProxy() const {
    if (fetcher_.proxy_.empty()) return ProxyFromEnvironment(parts_);
    std::optional<ProxyServer> proxy = ParseProxyValue(platform::WideToUtf8(fetcher_.proxy_));
    if (proxy && !fetcher_.proxy_user_.empty()) {
      proxy->user = platform::WideToUtf8(fetcher_.proxy_user_);
      proxy->password = platform::WideToUtf8(fetcher_.proxy_password_);
    }
    return proxy;
  }

  // The extra header lines, the cookie line, the user agent and, when it carries one, the body.
  httplib::Request BuildRequest(const std::string& method, bool with_body) const {
    httplib::Request request;
    request.method = method;
    request.path = parts_.target;
    request.headers = ParseHeaderLines(platform::WideToUtf8(fetcher_.extra_headers_));
    if (!fetcher_.request_cookies_.empty()) {
      request.headers.emplace("Cookie", platform::WideToUtf8(fetcher_.request_cookies_));
    }
    request.headers.emplace("User-Agent", platform::WideToUtf8(fetcher_.user_agent_));
    if (with_body) {
      request.body = fetcher_.request_body_;
    } else {
      request.headers.erase("Content-Length");
      request.headers.erase("Content-Type");
    }
    return request;
  }

  // The status, and the raw headers with what is parsed from them; false for a redirect, whose
  // target is noted instead.
  bool TakeResponseHead(const httplib::Response& response) {
    exchange_.status = response.status;
    if (IsRedirectStatus(response.status) && response.has_header("Location")) {
      exchange_.location = response.get_header_value("Location");
      return false;
    }
    fetcher_.raw_headers_ = RawHeaderText(response);
    fetcher_.status_text_ = std::to_wstring(response.status);
    fetcher_.ParseHeaders();
    return true;
  }

  // One piece of the body into the download target or memory; false ends the transfer.
  bool TakeBodyChunk(const char* data, size_t size) {
    // What the watch does, for a send that has none.
    if (fetcher_.Stopped() || Clock::now() >= fetcher_.send_deadline_) {
      cancel_ = Cancel::kWatch;
      return false;
    }
    fetcher_.ReportProgress(fetcher_.body_length_);
    if (AboveCeiling(fetcher_.body_length_ + size)) {
      cancel_ = Cancel::kTooLarge;
      return false;
    }
    if (fetcher_.download_target_ != nullptr) {
      if (!fetcher_.download_target_->Write(data, size)) {
        sink_error_ = platform::LastWin32Error();
        cancel_ = Cancel::kSink;
        return false;
      }
    } else {
      if (size > kMaxTextBodyBytes - fetcher_.response_body_.size()) {
        sink_error_ = platform::ERROR_NOT_ENOUGH_MEMORY;
        cancel_ = Cancel::kSink;
        return false;
      }
      fetcher_.response_body_.append(data, size);
    }
    fetcher_.body_length_ += size;
    if (TooSlow()) {
      cancel_ = Cancel::kTooSlow;
      return false;
    }
    return true;
  }

  // A server that trickles bytes slower than the low-speed bound is given up like a silent one.
  bool TooSlow() {
    const auto now = Clock::now();
    if (now - window_start_ < std::chrono::seconds(limits_.low_speed_seconds)) return false;
    const uint64_t needed = static_cast<uint64_t>(limits_.low_speed_bytes) *
                            static_cast<uint64_t>(limits_.low_speed_seconds);
    if (fetcher_.body_length_ - window_bytes_ < needed) return true;
    window_start_ = now;
    window_bytes_ = fetcher_.body_length_;
    return false;
  }

  // A response arrived: whole, or cut by the sink, the stall guard or the connection.
  Exchange EndResponse(bool sent, const httplib::Response& response) {
    if (!headers_seen_ && !TakeResponseHead(response)) {
      // No body callback ran (204, or an empty body): the head comes from the response.
      exchange_.kind = Exchange::Kind::kRedirect;
      return exchange_;
    }
    exchange_.kind = Exchange::Kind::kResponse;
    fetcher_.body_complete_ = sent;
    if (sent) {
      fetcher_.ReportProgress(fetcher_.body_length_);
    } else if (cancel_ == Cancel::kSink) {
      exchange_.error = sink_error_;
    } else if (stopped_) {
      exchange_.error = ERROR_WINHTTP_OPERATION_CANCELLED;
    } else if (cancel_ == Cancel::kTooSlow || deadline_hit_) {
      exchange_.error = ERROR_WINHTTP_TIMEOUT;
    } else if (cancel_ == Cancel::kTooLarge) {
      exchange_.error = platform::ERROR_FILE_TOO_LARGE;
    } else {
      exchange_.error = ERROR_WINHTTP_CONNECTION_ERROR;
    }
    return exchange_;
  }

  // The WinHTTP error of a request that got no response.
  uint32_t FailedSendError(httplib::Error error, bool proxied, Clock::time_point started) const {
    if (stopped_) return ERROR_WINHTTP_OPERATION_CANCELLED;
    if (deadline_hit_) return ERROR_WINHTTP_TIMEOUT;
    switch (error) {
      case httplib::Error::Connection:
        return (!proxied && !HostResolves(parts_.host)) ? ERROR_WINHTTP_NAME_NOT_RESOLVED
                                                        : ERROR_WINHTTP_CANNOT_CONNECT;
      case httplib::Error::ConnectionTimeout:
        return ERROR_WINHTTP_TIMEOUT;
      case httplib::Error::Read: {
        // The client tells a read time-out and a closed connection apart only by the clock.
        const auto receive_ms = fetcher_.timeouts_.receive_ms > 0 ? fetcher_.timeouts_.receive_ms
                                                                  : WinHttpTimeouts().receive_ms;
        const bool timed_out =
            Clock::now() - started >= std::chrono::milliseconds(receive_ms * 9 / 10);
        return timed_out ? ERROR_WINHTTP_TIMEOUT : ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
      }
      case httplib::Error::Write:
        return ERROR_WINHTTP_CONNECTION_ERROR;
      case httplib::Error::SSLConnection:
      case httplib::Error::SSLLoadingCerts:
      case httplib::Error::SSLServerVerification:
        return ERROR_WINHTTP_SECURE_FAILURE;
      case httplib::Error::Canceled:
        return ERROR_WINHTTP_OPERATION_CANCELLED;
      default:
        return ERROR_WINHTTP_INTERNAL_ERROR;
    }
  }

  WinHttpFetcher& fetcher_;
  const UrlParts& parts_;
  const TransferLimits limits_;
  Exchange exchange_;
  Cancel cancel_ = Cancel::kNone;
  uint32_t sink_error_ = 0;
  bool headers_seen_ = false;
  bool deadline_hit_ = false;
  bool stopped_ = false;  // the stop flag ended the send
  Clock::time_point window_start_ = Clock::now();
  uint64_t window_bytes_ = 0;
};

WinHttpFetcher::Exchange WinHttpFetcher::RunExchange(const std::string& url,
                                                     const std::string& method, bool with_body) {
  const auto parts = SplitUrl(url);
  if (!parts) {
    Exchange failed;
    failed.error = ERROR_WINHTTP_INVALID_URL;
    return failed;
  }
  if (Stopped()) {
    Exchange failed;
    failed.error = ERROR_WINHTTP_OPERATION_CANCELLED;
    return failed;
  }
  if (Clock::now() >= send_deadline_) {
    Exchange failed;
    failed.error = ERROR_WINHTTP_TIMEOUT;
    return failed;
  }
  if (download_target_ != nullptr && !download_target_->Truncate()) {
    Exchange failed;
    failed.error = platform::LastWin32Error();
    return failed;
  }
  return ExchangeRun(*this, *parts).Run(method, with_body);
}

void WinHttpFetcher::ResetResponse() {
  raw_headers_.clear();
  response_text_.clear();
  response_body_.clear();
  body_length_ = 0;
  body_complete_ = false;
  content_length_ = 0;
  response_cookies_.clear();
  status_text_.clear();
  if (!fixed_charset_) charset_ = L"utf-8";
}

void WinHttpFetcher::ParseHeaders() {
  std::vector<std::wstring> found;
  if (!fixed_charset_ && RegexMatchAll(L"charset=([A-Za-z0-9\\-_]+)", raw_headers_, found) &&
      !found.empty()) {
    charset_ = found.front();
  }
  if (RegexMatchAll(L"Content-Length: ([0-9]+)", raw_headers_, found) && !found.empty()) {
    try {
      content_length_ = std::stoull(found.front());
    } catch (const std::exception&) {
      content_length_ = 0;
    }
  }
  if (RegexMatchAll(L"Set-Cookie:[ \\t]*(.+?)(?:\\r\\n|\\r|\\n)", raw_headers_, found) &&
      !found.empty()) {
    std::wstring joined;
    for (const auto& cookie : found) {
      if (!joined.empty()) joined += L"; ";
      joined += cookie;
    }
    joined = TrimWide(joined, L" ");
    if (joined.empty() || joined.back() != L';') joined += L';';
    response_cookies_ = joined;
  }
}

void WinHttpFetcher::ReportProgress(uint64_t received) {
  if (!progress_ || content_length_ == 0) return;
  progress_(static_cast<double>(received) * 100.0 / static_cast<double>(content_length_));
}

std::wstring WinHttpFetcher::StatusCode() const {
  return status_text_.empty() ? std::wstring(L"404") : status_text_;
}

}  // namespace http
