#include "common/http/winhttp_fetcher.h"

#include <netdb.h>

#include <chrono>
#include <cstring>

#include <httplib.h>

#include "common/http/proxy_env.h"
#include "common/http/response_text.h"
#include "common/http/staged_file.h"
#include "common/http/text_match.h"
#include "common/http/tls_trust.h"
#include "common/http/transfer_limits.h"
#include "common/http/url_parts.h"
#include "common/http/winhttp_error.h"
#include "platform/base/wide.h"
#include "platform/base/win32_error.h"

namespace http {
namespace {

using Clock = std::chrono::steady_clock;

// Buffer sizes of the URL split: a longer host name or path does not split.
constexpr size_t kMaxHostChars = 260;
constexpr size_t kMaxPathChars = 1300;

enum class Cancel { kNone, kRedirect, kSink, kTooSlow };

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
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (Attempt(url, verb, binary) == AttemptEnd::kResponse) return true;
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

WinHttpFetcher::Exchange WinHttpFetcher::RunExchange(const std::string& url,
                                                     const std::string& method, bool with_body) {
  Exchange exchange;
  const auto parts = SplitUrl(url);
  if (!parts) {
    exchange.error = ERROR_WINHTTP_INVALID_URL;
    return exchange;
  }
  if (download_target_ != nullptr && !download_target_->Truncate()) {
    exchange.error = platform::LastWin32Error();
    return exchange;
  }

  httplib::Client client(parts->Origin());
  client.set_follow_location(false);
  client.set_keep_alive(false);
  client.set_decompress(false);
  client.set_compress(false);
  SetTimeout(timeouts_.connect_ms, WinHttpTimeouts().connect_ms,
             [&](time_t s, time_t us) { client.set_connection_timeout(s, us); });
  SetTimeout(timeouts_.send_ms, WinHttpTimeouts().send_ms,
             [&](time_t s, time_t us) { client.set_write_timeout(s, us); });
  SetTimeout(timeouts_.receive_ms, WinHttpTimeouts().receive_ms,
             [&](time_t s, time_t us) { client.set_read_timeout(s, us); });
  if (parts->secure()) {
    client.enable_server_certificate_verification(true);
    if (SSL_CTX* ctx = client.ssl_context(); ctx != nullptr && !AddExtraCaCertificates(ctx)) {
      exchange.error = ERROR_WINHTTP_SECURE_FAILURE;
      return exchange;
    }
  }
  std::optional<ProxyServer> proxy;
  if (!proxy_.empty()) {
    proxy = ParseProxyValue(platform::WideToUtf8(proxy_));
    if (proxy && !proxy_user_.empty()) {
      proxy->user = platform::WideToUtf8(proxy_user_);
      proxy->password = platform::WideToUtf8(proxy_password_);
    }
  } else {
    proxy = ProxyFromEnvironment(*parts);
  }
  if (proxy) {
    client.set_proxy(proxy->host, proxy->port);
    if (!proxy->user.empty()) client.set_proxy_basic_auth(proxy->user, proxy->password);
  }

  httplib::Request request;
  request.method = method;
  request.path = parts->target;
  request.headers = ParseHeaderLines(platform::WideToUtf8(extra_headers_));
  if (!request_cookies_.empty()) {
    request.headers.emplace("Cookie", platform::WideToUtf8(request_cookies_));
  }
  request.headers.emplace("User-Agent", platform::WideToUtf8(user_agent_));
  if (with_body) {
    request.body = request_body_;
  } else {
    request.headers.erase("Content-Length");
    request.headers.erase("Content-Type");
  }

  const TransferLimits limits = GetTransferLimits();
  Cancel cancel = Cancel::kNone;
  uint32_t sink_error = 0;
  bool headers_seen = false;
  Clock::time_point window_start = Clock::now();
  uint64_t window_bytes = 0;

  request.response_handler = [&](const httplib::Response& response) {
    headers_seen = true;
    exchange.status = response.status;
    if (IsRedirectStatus(response.status) && response.has_header("Location")) {
      exchange.location = response.get_header_value("Location");
      cancel = Cancel::kRedirect;
      return false;
    }
    raw_headers_ = RawHeaderText(response);
    status_text_ = std::to_wstring(response.status);
    ParseHeaders();
    return true;
  };
  request.content_receiver = [&](const char* data, size_t size, uint64_t, uint64_t) {
    ReportProgress(body_length_);
    if (download_target_ != nullptr) {
      if (!download_target_->Write(data, size)) {
        sink_error = platform::LastWin32Error();
        cancel = Cancel::kSink;
        return false;
      }
    } else {
      if (size > kMaxTextBodyBytes - response_body_.size()) {
        sink_error = platform::ERROR_NOT_ENOUGH_MEMORY;
        cancel = Cancel::kSink;
        return false;
      }
      response_body_.append(data, size);
    }
    body_length_ += size;
    // A server that trickles bytes slower than the low-speed bound is given up like a
    // silent one.
    const auto now = Clock::now();
    if (now - window_start >= std::chrono::seconds(limits.low_speed_seconds)) {
      const uint64_t needed =
          static_cast<uint64_t>(limits.low_speed_bytes) * static_cast<uint64_t>(limits.low_speed_seconds);
      if (body_length_ - window_bytes < needed) {
        cancel = Cancel::kTooSlow;
        return false;
      }
      window_start = now;
      window_bytes = body_length_;
    }
    return true;
  };

  httplib::Response response;
  httplib::Error error = httplib::Error::Success;
  const auto started = Clock::now();
  const bool sent = client.send(request, response, error);

  if (cancel == Cancel::kRedirect) {
    exchange.kind = Exchange::Kind::kRedirect;
    return exchange;
  }
  if (sent || headers_seen) {
    if (!headers_seen) {
      // No body callback ran (204, or an empty body): take the headers from the response.
      exchange.status = response.status;
      if (IsRedirectStatus(response.status) && response.has_header("Location")) {
        exchange.location = response.get_header_value("Location");
        exchange.kind = Exchange::Kind::kRedirect;
        return exchange;
      }
      raw_headers_ = RawHeaderText(response);
      status_text_ = std::to_wstring(response.status);
      ParseHeaders();
    }
    exchange.kind = Exchange::Kind::kResponse;
    body_complete_ = sent;
    if (sent) {
      ReportProgress(body_length_);
    } else if (cancel == Cancel::kSink) {
      exchange.error = sink_error;
    } else if (cancel == Cancel::kTooSlow) {
      exchange.error = ERROR_WINHTTP_TIMEOUT;
    } else {
      exchange.error = ERROR_WINHTTP_CONNECTION_ERROR;
    }
    return exchange;
  }

  switch (error) {
    case httplib::Error::Connection:
      exchange.error = (!proxy && !HostResolves(parts->host)) ? ERROR_WINHTTP_NAME_NOT_RESOLVED
                                                              : ERROR_WINHTTP_CANNOT_CONNECT;
      break;
    case httplib::Error::ConnectionTimeout:
      exchange.error = ERROR_WINHTTP_TIMEOUT;
      break;
    case httplib::Error::Read: {
      // The client tells a read time-out and a closed connection apart only by the clock.
      const auto receive_ms = timeouts_.receive_ms > 0 ? timeouts_.receive_ms
                                                       : WinHttpTimeouts().receive_ms;
      const bool timed_out =
          Clock::now() - started >= std::chrono::milliseconds(receive_ms * 9 / 10);
      exchange.error = timed_out ? ERROR_WINHTTP_TIMEOUT : ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
      break;
    }
    case httplib::Error::Write:
      exchange.error = ERROR_WINHTTP_CONNECTION_ERROR;
      break;
    case httplib::Error::SSLConnection:
    case httplib::Error::SSLLoadingCerts:
    case httplib::Error::SSLServerVerification:
      exchange.error = ERROR_WINHTTP_SECURE_FAILURE;
      break;
    case httplib::Error::Canceled:
      exchange.error = ERROR_WINHTTP_OPERATION_CANCELLED;
      break;
    default:
      exchange.error = ERROR_WINHTTP_INTERNAL_ERROR;
      break;
  }
  return exchange;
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
