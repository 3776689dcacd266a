// Both stacks through a real local proxy (tinyproxy): plain requests, CONNECT for https, the
// no_proxy list, and a proxy that is not there.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "common/http/curl_helpers.h"
#include "common/http/winhttp_error.h"
#include "common/http/winhttp_helpers.h"
#include "platform/base/wide.h"
#include "tests/common/http/transfer_fixture.h"
#include "tests/support/child_process/child_process.h"
#include "tests/support/test_certs/test_certs.h"

namespace http_test {
namespace {

constexpr char kTinyproxy[] = "/usr/bin/tinyproxy";

bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

class ProxyTransferTest : public TransferTest {
 protected:
  // Starts tinyproxy on a free loopback port in the foreground; its log goes to log_file(). It
  // runs in the scratch folder and is given its files by their names there: its configuration
  // cannot hold a path with a double quote in it.
  void StartProxy() {
    ASSERT_TRUE(std::filesystem::exists(kTinyproxy)) << "tinyproxy is missing: run scripts/install-deps";
    for (int tries = 0; tries < 5 && proxy_port_ == 0; ++tries) {
      const int port = FreeLoopbackPort();
      const auto conf = scratch() / "tinyproxy.conf";
      std::ofstream(conf) << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\n"
                          << "LogFile \"" << log_file().filename().string()
                          << "\"\nLogLevel Info\n"
                          << "MaxClients 20\nAllow 127.0.0.1\n";
      if (!proxy_.Start({"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" -d -c \"$3\"", "sh",
                         scratch().string(), kTinyproxy, conf.filename().string()},
                        (scratch() / "tinyproxy.err").string())) {
        continue;
      }
      for (int i = 0; i < 250 && !Accepts(port); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (Accepts(port)) {
        proxy_port_ = port;
      } else {
        proxy_.Stop();
      }
    }
    ASSERT_NE(proxy_port_, 0) << ReadFile(scratch() / "tinyproxy.err");
  }
  void TearDown() override {
    proxy_.Stop();
    TransferTest::TearDown();
  }
  std::filesystem::path log_file() const { return scratch() / "tinyproxy.log"; }
  std::string proxy_url() const { return "http://127.0.0.1:" + std::to_string(proxy_port_); }

  test_support::ChildProcess proxy_;
  int proxy_port_ = 0;
};

TEST_F(ProxyTransferTest, PlainRequestsOfBothStacksGoThroughTheProxy) {
  StartProxy();
  ServeFile("a.bin", "proxied");
  StartBackend();
  test_support::ScopedEnv http_proxy("http_proxy", proxy_url());

  EXPECT_EQ(http::CurlPost(backend_.Url("/v3/dezod_client_update"), "{}").http_code, 200);
  EXPECT_EQ(http::WinHttpPost(backend_.Url("/v3/dezod_client_update"), "{}", "").http_code, 200);
  EXPECT_EQ(http::CurlDownload(backend_.Url("/files/a.bin"), scratch() / "c.bin").http_code, 200);
  EXPECT_EQ(http::WinHttpDownload(backend_.Url("/files/a.bin"),
                                  platform::WideFromPath(scratch() / "w.bin")).http_code,
            200);
  EXPECT_EQ(ReadFile(scratch() / "w.bin"), "proxied");

  const auto requests = backend_.Requests(4);
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& request : requests) {
    // The proxy marks every request it forwards.
    EXPECT_NE(test_support::HeaderValue(request, "Via").find("tinyproxy"), std::string::npos)
        << request.dump();
  }
}

TEST_F(ProxyTransferTest, HttpsOfBothStacksTunnelsWithConnect) {
  StartProxy();
  const auto certs = test_support::MakeTestCerts(scratch() / "certs");
  test_support::ScopedEnv bundle("MIROLAN_CA_BUNDLE", certs.ca_cert);
  test_support::ScopedEnv https_proxy("https_proxy", proxy_url());
  StartBackend(nlohmann::json::object(), {"--tls-cert", certs.server_cert, "--tls-key", certs.server_key});

  const auto curl = http::CurlPost(backend_.Url("/v3/dezod_client_update"), "{}");
  EXPECT_EQ(curl.http_code, 200);
  EXPECT_EQ(curl.error_code, 0);
  const auto fallback = http::WinHttpPost(backend_.Url("/v3/dezod_client_update"), "{}", "");
  EXPECT_EQ(fallback.http_code, 200);
  EXPECT_EQ(fallback.error_code, 0);

  // The tunnel carries the TLS session end to end: no Via header, and the proxy logged two
  // CONNECTs to the back end's port.
  const auto requests = backend_.Requests(2);
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(test_support::HeaderCount(request, "Via"), 0);
  }
  const std::string log = ReadFile(log_file());
  const std::string connect = "CONNECT 127.0.0.1:" + backend_.base_url().substr(backend_.base_url().rfind(':') + 1);
  size_t count = 0;
  for (size_t at = log.find(connect); at != std::string::npos; at = log.find(connect, at + 1)) ++count;
  EXPECT_EQ(count, 2u) << log;
}

TEST_F(ProxyTransferTest, NoProxyListGoesDirect) {
  StartBackend();
  test_support::ScopedEnv http_proxy("http_proxy", ClosedPortUrl(""));
  test_support::ScopedEnv no_proxy("no_proxy", "localhost,127.0.0.1");
  EXPECT_EQ(http::CurlPost(backend_.Url("/v3/dezod_client_update"), "{}").http_code, 200);
  EXPECT_EQ(http::WinHttpPost(backend_.Url("/v3/dezod_client_update"), "{}", "").http_code, 200);
  const auto requests = backend_.Requests(2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(test_support::HeaderCount(requests[0], "Via"), 0);
}

TEST_F(ProxyTransferTest, DeadProxyFailsBothStacks) {
  StartBackend();
  test_support::ScopedEnv http_proxy("http_proxy", ClosedPortUrl(""));
  const auto curl = http::CurlPost(backend_.Url("/v3/dezod_client_update"), "{}");
  EXPECT_EQ(curl.http_code, 0);
  EXPECT_EQ(curl.error_code, CURLE_COULDNT_CONNECT);
  const auto fallback = http::WinHttpPost(backend_.Url("/v3/dezod_client_update"), "{}", "");
  EXPECT_EQ(fallback.http_code, 404);
  EXPECT_EQ(fallback.error_code, static_cast<int32_t>(http::ERROR_WINHTTP_CANNOT_CONNECT));
  EXPECT_TRUE(backend_.Requests().empty());
}

}  // namespace
}  // namespace http_test
