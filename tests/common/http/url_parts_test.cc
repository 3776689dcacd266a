/*
 * Checks SplitUrl, ToString, Authority and ResolveLocation through tables of inputs and expected
 * results. SplitUrl must accept only http and https URLs with a host, lower-case scheme and host,
 * fill in the default port, give a target of at least "/" without the fragment, and reject bad
 * ports, user info and control characters. ToString and Authority are checked for dropping the
 * default port and bracketing IPv6 hosts. ResolveLocation is checked against one base for
 * absolute, scheme-relative, rooted, relative and query-only locations, and for inputs that must
 * give nothing.
 */
#include "common/http/url_parts.h"

#include <gtest/gtest.h>

namespace http {
namespace {

// One table row; ok says whether SplitUrl must give a value, and the other fields are only
// compared when it does.
struct SplitCase {
  const char* url;
  bool ok;
  const char* scheme;
  const char* host;
  int port;
  const char* target;
};

TEST(UrlPartsTest, SplitUrl_Table) {
  const SplitCase cases[] = {
      {"http://example.com", true, "http", "example.com", 80, "/"},
      {"HTTPS://Example.COM/a/b?x=1#frag", true, "https", "example.com", 443, "/a/b?x=1"},
      {"http://127.0.0.1:8080/x", true, "http", "127.0.0.1", 8080, "/x"},
      {"http://[::1]:9000/v6", true, "http", "::1", 9000, "/v6"},
      {"http://host?q=1", true, "http", "host", 80, "/?q=1"},
      {"ftp://example.com/file", false, "", "", 0, ""},
      {"example.com/path", false, "", "", 0, ""},
      {"http://:80/x", false, "", "", 0, ""},
      {"http://host:0/x", false, "", "", 0, ""},
      {"http://host:65536/x", false, "", "", 0, ""},
      {"http://host:12ab/x", false, "", "", 0, ""},
      {"http://user:pw@host/x", false, "", "", 0, ""},
      {"http://host/a\r\nInjected: 1", false, "", "", 0, ""},
  };
  for (const auto& c : cases) {
    // Puts the URL on every failure reported inside this pass, so the failing row can be found.
    SCOPED_TRACE(c.url);
    const auto parts = SplitUrl(c.url);
    // ASSERT ends the test at the first row whose success differs, so parts is never dereferenced
    // when it holds no value.
    ASSERT_EQ(parts.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(parts->scheme, c.scheme);
    EXPECT_EQ(parts->host, c.host);
    EXPECT_EQ(parts->port, c.port);
    EXPECT_EQ(parts->target, c.target);
  }
}

TEST(UrlPartsTest, ToString_OmitsDefaultPortAndBracketsV6) {
  EXPECT_EQ(SplitUrl("https://a.example:443/x")->ToString(), "https://a.example/x");
  EXPECT_EQ(SplitUrl("http://a.example:81/x")->ToString(), "http://a.example:81/x");
  EXPECT_EQ(SplitUrl("http://[::1]:81/x")->Authority(), "[::1]:81");
}

TEST(UrlPartsTest, ResolveLocation_Table) {
  // The base has a non-default port and two folder levels, so each row shows what carries over;
  // e.g. "../up?y=2" drops "page" and then "sub", giving /dir/up with the new query.
  const auto base = *SplitUrl("https://host.example:8443/dir/sub/page?x=1");
  const std::pair<const char*, const char*> cases[] = {
      {"http://other.example/a", "http://other.example/a"},
      {"//cdn.example/file", "https://cdn.example/file"},
      {"/root/file", "https://host.example:8443/root/file"},
      {"next", "https://host.example:8443/dir/sub/next"},
      {"../up?y=2", "https://host.example:8443/dir/up?y=2"},
      {"./same", "https://host.example:8443/dir/sub/same"},
      {"?z=3", "https://host.example:8443/dir/sub/page?z=3"},
      {"  /trimmed  ", "https://host.example:8443/trimmed"},
  };
  for (const auto& [location, expected] : cases) {
    SCOPED_TRACE(location);
    const auto resolved = ResolveLocation(base, location);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->ToString(), expected);
  }
  // Empty text and schemes other than http and https give no result at all.
  EXPECT_FALSE(ResolveLocation(base, "").has_value());
  EXPECT_FALSE(ResolveLocation(base, "ftp://host/file").has_value());
  EXPECT_FALSE(ResolveLocation(base, "file:///etc/passwd").has_value());
}

}  // namespace
}  // namespace http
