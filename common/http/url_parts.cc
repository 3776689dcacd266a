/*
 * Splits absolute http/https URLs into a lower-case scheme and host, a port and a request target,
 * and resolves Location values against a base. ResolveLocation merges paths, removes dot segments,
 * then passes the result back through SplitUrl, so a resolved URL meets the same checks.
 */
#include "common/http/url_parts.h"

#include <charconv>

#include "platform/base/ascii.h"

namespace http {
namespace {

int DefaultPort(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

// Splits "host[:port]" or "[v6][:port]"; false on an empty host or a bad port.
bool SplitAuthority(std::string_view authority, std::string_view scheme, UrlParts& parts) {
  std::string_view host = authority;
  std::string_view port_text;
  // For a bracketed IPv6 literal, the host lies between the brackets and only ":port" may follow
  // the closing one, so "[::1]x" fails.
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port_text = rest.substr(1);
    }
  } else {
    const size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port_text = authority.substr(colon + 1);
    }
  }
  if (host.empty()) return false;
  for (char c : host) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '\\' || c == '@') return false;
  }
  int port = DefaultPort(scheme);
  if (!port_text.empty()) {
    const char* end = port_text.data() + port_text.size();
    auto [ptr, ec] = std::from_chars(port_text.data(), end, port);
    // from_chars must consume the whole text, so "80a", "+80", "0", any value over 65535 and any
    // value overflowing int all fail.
    if (ec != std::errc() || ptr != end || port < 1 || port > 65535) return false;
  }
  parts.host = platform::AsciiLower(host);
  parts.port = port;
  return true;
}

// Removes "." and ".." segments of an absolute path (RFC 3986 section 5.2.4).
std::string RemoveDotSegments(std::string_view path) {
  std::string out;
  size_t pos = 0;
  while (pos < path.size()) {
    // Searching from pos + 1 skips the slash that opens the current segment, so each segment is a
    // slash plus the text up to the next one.
    size_t next = path.find('/', pos + 1);
    if (next == std::string_view::npos) next = path.size();
    std::string_view segment = path.substr(pos, next - pos);  // starts with '/'
    if (segment == "/." || segment == "/..") {
      // At the root out is empty and nothing is dropped. A dot segment at the end leaves a
      // trailing slash: "/a/b/.." gives "/a", then "/a/".
      if (segment == "/.." && !out.empty()) out.erase(out.rfind('/'));
      if (next == path.size()) out += '/';
    } else {
      out.append(segment);
    }
    pos = next;
  }
  return out.empty() ? std::string("/") : out;
}

}  // namespace

std::string UrlParts::Authority() const {
  // A host with a colon gets its brackets back, as for an IPv6 literal. The port appears only when
  // it differs from the scheme's default.
  std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port != DefaultPort(scheme)) out += ":" + std::to_string(port);
  return out;
}

std::string UrlParts::Origin() const { return scheme + "://" + Authority(); }

std::optional<UrlParts> SplitUrl(std::string_view url) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  UrlParts parts;
  parts.scheme = platform::AsciiLower(url.substr(0, sep));
  if (parts.scheme != "http" && parts.scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(sep + 3);
  const size_t hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  const size_t target_start = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, target_start);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  if (!SplitAuthority(authority, parts.scheme, parts)) return std::nullopt;
  if (target_start == std::string_view::npos) {
    parts.target = "/";
  } else {
    parts.target = std::string(rest.substr(target_start));
    if (parts.target.front() == '?') parts.target.insert(parts.target.begin(), '/');
  }
  for (char c : parts.target) {
    // CR, LF or NUL would end up inside the request line, so such a URL does not split.
    if (c == '\r' || c == '\n' || c == '\0') return std::nullopt;
  }
  return parts;
}

std::optional<UrlParts> ResolveLocation(const UrlParts& base, std::string_view location) {
  while (!location.empty() && (location.front() == ' ' || location.front() == '\t')) {
    location.remove_prefix(1);
  }
  while (!location.empty() && (location.back() == ' ' || location.back() == '\t')) {
    location.remove_suffix(1);
  }
  if (location.empty()) return std::nullopt;
  if (location.find("://") != std::string_view::npos) return SplitUrl(location);
  if (location.substr(0, 2) == "//") return SplitUrl(base.scheme + ":" + std::string(location));
  std::string target;
  if (location.front() == '/') {
    target = std::string(location);
  } else {
    std::string_view base_path = base.target;
    // The base's query never carries over. "?q" keeps the base path, and a relative path replaces
    // the last segment: base "/a/b?x" with "c" gives "/a/c".
    base_path = base_path.substr(0, base_path.find('?'));
    if (location.front() == '?') {
      target = std::string(base_path) + std::string(location);
    } else {
      target = std::string(base_path.substr(0, base_path.rfind('/') + 1)) + std::string(location);
    }
  }
  const size_t query = target.find('?');
  std::string path = RemoveDotSegments(std::string_view(target).substr(0, query));
  if (query != std::string::npos) path += target.substr(query);
  return SplitUrl(base.Origin() + path);
}

}  // namespace http
