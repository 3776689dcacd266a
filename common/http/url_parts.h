// Splitting http/https URLs and resolving redirect targets, for the fallback transport (libcurl
// does its own). Only the two web schemes exist here: anything else does not split.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace http {

struct UrlParts {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // without IPv6 brackets
  int port = 0;        // explicit or the scheme's default
  std::string target;  // path and query, at least "/"; the fragment is dropped

  bool secure() const { return scheme == "https"; }
  // "host:port" with brackets around an IPv6 literal, as a Host header or CONNECT line needs.
  std::string Authority() const;
  // "scheme://authority" without the target.
  std::string Origin() const;
  std::string ToString() const { return Origin() + target; }
};

// Nothing for an unknown scheme, an empty host, a bad port or user information in the URL.
std::optional<UrlParts> SplitUrl(std::string_view url);

// The absolute URL a Location header points to, seen from `base`: absolute URLs, scheme-relative
// ("//host/x"), absolute paths and relative paths. Nothing when the result does not split.
std::optional<UrlParts> ResolveLocation(const UrlParts& base, std::string_view location);

}  // namespace http
