#include "common/http/proxy_env.h"

#include <gtest/gtest.h>

#include "tests/support/test_util/scoped_env.h"

namespace http {
namespace {

using test_support::ScopedEnv;

TEST(ProxyEnvTest, ParseProxyValue_Table) {
  struct Case {
    const char* value;
    bool ok;
    const char* host;
    int port;
    const char* user;
    const char* password;
  };
  const Case cases[] = {
      {"http://proxy.example:3128", true, "proxy.example", 3128, "", ""},
      {"proxy.example:8080/", true, "proxy.example", 8080, "", ""},
      {"proxy.example", true, "proxy.example", 1080, "", ""},
      {"http://us%40er:p%3Ass@127.0.0.1:3128", true, "127.0.0.1", 3128, "us@er", "p:ss"},
      {"http://[::1]:3128", true, "::1", 3128, "", ""},
      {"[::1]", true, "::1", 1080, "", ""},
      {"socks5://proxy.example:1080", false, "", 0, "", ""},
      {"http://proxy.example:notaport", false, "", 0, "", ""},
      {"", false, "", 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto proxy = ParseProxyValue(c.value);
    ASSERT_EQ(proxy.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(proxy->host, c.host);
    EXPECT_EQ(proxy->port, c.port);
    EXPECT_EQ(proxy->user, c.user);
    EXPECT_EQ(proxy->password, c.password);
  }
}

TEST(ProxyEnvTest, NoProxyMatches_Table) {
  struct Case {
    const char* list;
    const char* host;
    bool match;
  };
  const Case cases[] = {
      {"*", "anything.example", true},
      {"example.com", "example.com", true},
      {"example.com", "www.example.com", true},
      {".example.com", "www.example.com", true},
      {"example.com", "badexample.com", false},
      {"a.example, 127.0.0.1 ,b.example", "127.0.0.1", true},
      {"EXAMPLE.com", "example.COM", true},
      {"[::1]", "::1", true},
      {"", "example.com", false},
      {"other.example", "example.com", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.host);
    EXPECT_EQ(NoProxyMatches(c.list, c.host), c.match);
  }
}

TEST(ProxyEnvTest, ProxyFromEnvironment_PicksBySchemeAndHonoursNoProxy) {
  ScopedEnv http_proxy("http_proxy", "http://plain.proxy:3128");
  ScopedEnv upper_http("HTTP_PROXY", "http://ignored.proxy:1");
  ScopedEnv https_proxy("https_proxy", nullptr);
  ScopedEnv upper_https("HTTPS_PROXY", "http://secure.proxy:3129");
  ScopedEnv all_proxy("all_proxy", nullptr);
  ScopedEnv upper_all("ALL_PROXY", nullptr);
  ScopedEnv no_proxy("no_proxy", "internal.example");
  ScopedEnv upper_no("NO_PROXY", nullptr);

  auto plain = ProxyFromEnvironment(*SplitUrl("http://public.example/x"));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->host, "plain.proxy");
  auto secure = ProxyFromEnvironment(*SplitUrl("https://public.example/x"));
  ASSERT_TRUE(secure.has_value());
  EXPECT_EQ(secure->host, "secure.proxy");
  EXPECT_FALSE(ProxyFromEnvironment(*SplitUrl("http://api.internal.example/x")).has_value());
}

TEST(ProxyEnvTest, ProxyFromEnvironment_UpperCaseHttpProxyIsNotRead) {
  ScopedEnv http_proxy("http_proxy", nullptr);
  ScopedEnv upper_http("HTTP_PROXY", "http://ignored.proxy:1");
  ScopedEnv all_proxy("all_proxy", nullptr);
  ScopedEnv upper_all("ALL_PROXY", nullptr);
  EXPECT_FALSE(ProxyFromEnvironment(*SplitUrl("http://public.example/x")).has_value());
}

}  // namespace
}  // namespace http
