/*
 * Chooses and parses a proxy from the environment for one target URL. ProxyFromEnvironment first
 * checks the no-proxy list against the target host, then reads the variable for the target's
 * scheme, then all_proxy. It hands the value to ParseProxyValue, which keeps only http proxies and
 * reuses SplitUrl for host and port. Variables that are empty count as unset.
 */
#include "common/http/proxy_env.h"

#include <charconv>
#include <cstdlib>

#include "platform/base/ascii.h"

namespace http {
namespace {

const char* Env(const char* name) {
  const char* value = std::getenv(name);
  return (value != nullptr && *value != '\0') ? value : nullptr;
}

// Turns each "%" with two hex digits into one byte, so "p%40ss" becomes "p@ss"; a "%" without two
// digits after it stays as it is.
std::string PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int value = 0;
      auto [ptr, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
      if (ec == std::errc() && ptr == text.data() + i + 3) {
        out += static_cast<char>(value);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Environment values may carry any C white space, vertical tab and form feed included.
std::string_view Trim(std::string_view text) { return platform::Trim(text, " \t\n\v\f\r"); }

}  // namespace

std::optional<ProxyServer> ParseProxyValue(std::string_view value) {
  value = Trim(value);
  const size_t sep = value.find("://");
  if (sep != std::string_view::npos) {
    // Any scheme other than http, in any letter case, refuses the whole value.
    if (!platform::EqualsNoCase(value.substr(0, sep), "http")) return std::nullopt;
    value = value.substr(sep + 3);
  }
  const size_t slash = value.find('/');
  if (slash != std::string_view::npos) value = value.substr(0, slash);
  ProxyServer proxy;
  // The last "@" ends the user information, and the first ":" before it splits user from password:
  // "u:p%3Ax@h" gives user "u" and password "p:x".
  const size_t at = value.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view credentials = value.substr(0, at);
    const size_t colon = credentials.find(':');
    proxy.user = PercentDecode(credentials.substr(0, colon));
    if (colon != std::string_view::npos) proxy.password = PercentDecode(credentials.substr(colon + 1));
    value = value.substr(at + 1);
  }
  // Reuse the URL splitter for host, brackets and port; the proxy's default port is 1080.
  const size_t bracket = value.rfind(']');
  // The port colon is looked for only after a closing bracket, so "[::1]" counts as having no port
  // and gets ":1080".
  const bool has_port =
      value.find(':', bracket == std::string_view::npos ? 0 : bracket) != std::string_view::npos;
  auto parts = SplitUrl("http://" + std::string(value) + (has_port ? "" : ":1080"));
  // Anything left that SplitUrl reads as more than a bare "/" target refuses the value.
  if (!parts || parts->target != "/") return std::nullopt;
  proxy.host = parts->host;
  proxy.port = parts->port;
  return proxy;
}

bool NoProxyMatches(std::string_view no_proxy, std::string_view host) {
  size_t pos = 0;
  while (pos <= no_proxy.size()) {
    size_t end = no_proxy.find(',', pos);
    if (end == std::string_view::npos) end = no_proxy.size();
    std::string_view entry = Trim(no_proxy.substr(pos, end - pos));
    pos = end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    // A leading dot is dropped, so ".intra.test" and "intra.test" match the same hosts.
    if (entry.front() == '.') entry.remove_prefix(1);
    if (!entry.empty() && entry.front() == '[' && entry.back() == ']') {
      entry = entry.substr(1, entry.size() - 2);
    }
    if (platform::EqualsNoCase(entry, host)) return true;
    // Entries match without regard to letter case, either whole or as a dot-bounded suffix:
    // "intra.test" matches "intra.test" and "a.intra.test" but not "xintra.test".
    if (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
        platform::EqualsNoCase(host.substr(host.size() - entry.size()), entry)) {
      return true;
    }
  }
  return false;
}

std::optional<ProxyServer> ProxyFromEnvironment(const UrlParts& target) {
  const char* no_proxy = Env("no_proxy");
  if (no_proxy == nullptr) no_proxy = Env("NO_PROXY");
  // The exclusion list wins over every proxy variable; the lower-case name is read before the
  // upper-case one.
  if (no_proxy != nullptr && NoProxyMatches(no_proxy, target.host)) return std::nullopt;
  const char* value = nullptr;
  if (target.secure()) {
    value = Env("https_proxy");
    if (value == nullptr) value = Env("HTTPS_PROXY");
  } else {
    // Upper-case HTTP_PROXY is not read: a CGI program would take it from a request header.
    value = Env("http_proxy");
  }
  // all_proxy applies to both schemes when the scheme's own variable is unset.
  if (value == nullptr) value = Env("all_proxy");
  if (value == nullptr) value = Env("ALL_PROXY");
  if (value == nullptr) return std::nullopt;
  return ParseProxyValue(value);
}

}  // namespace http
