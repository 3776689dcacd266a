// The proxy the fallback transport uses, taken from the environment the way libcurl takes it, so
// both stacks go the same way: "http_proxy" for http URLs, "https_proxy" or "HTTPS_PROXY" for
// https URLs, else "all_proxy" or "ALL_PROXY"; "no_proxy" or "NO_PROXY" lists hosts reached
// directly ("*" for all; an entry matches the host itself and its subdomains).
//
// A proxy value is "[http://][user[:password]@]host[:port][/]", port 1080 when none is given.
// Only plain HTTP proxies exist here; https URLs go through them with CONNECT. A value in another
// scheme, or one that does not parse, means no proxy.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/http/url_parts.h"

namespace http {

struct ProxyServer {
  std::string host;
  int port = 1080;
  std::string user;      // percent-decoded; empty when none
  std::string password;  // percent-decoded
};

// Parses one proxy value as described above.
std::optional<ProxyServer> ParseProxyValue(std::string_view value);

// True when `no_proxy` (a list as described above) exempts `host`.
bool NoProxyMatches(std::string_view no_proxy, std::string_view host);

// The proxy for `target` from the current environment, or nothing for a direct connection.
std::optional<ProxyServer> ProxyFromEnvironment(const UrlParts& target);

}  // namespace http
