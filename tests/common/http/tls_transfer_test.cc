// Both stacks over TLS: a certificate from the extra CA bundle is trusted, anything else is not.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "common/http/curl_helpers.h"
#include "common/http/winhttp_error.h"
#include "common/http/winhttp_helpers.h"
#include "platform/base/wide.h"
#include "tests/common/http/transfer_fixture.h"
#include "tests/support/test_certs/test_certs.h"

namespace http_test {
namespace {

class TlsTransferTest : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    certs_ = test_support::MakeTestCerts(scratch() / "certs");
  }
  void StartTlsBackend(const std::string& cert, const std::string& key,
                       const nlohmann::json& description = nlohmann::json::object()) {
    StartBackend(description, {"--tls-cert", cert, "--tls-key", key});
    ASSERT_EQ(backend_.base_url().rfind("https://127.0.0.1:", 0), 0u);
  }
  test_support::TestCerts certs_;
};

TEST_F(TlsTransferTest, TrustedCertificateWorksForEveryHelper) {
  test_support::ScopedEnv bundle("MIROLAN_CA_BUNDLE", certs_.ca_cert);
  ServeFile("a.bin", "tls payload");
  StartTlsBackend(certs_.server_cert, certs_.server_key);

  const auto post = http::CurlPost(backend_.Url("/v3/dezod_client_update"), "{}");
  EXPECT_EQ(post.http_code, 200);
  EXPECT_EQ(post.error_code, 0);
  const auto fallback = http::WinHttpPost(backend_.Url("/v3/dezod_client_update"), "{}", "");
  EXPECT_EQ(fallback.http_code, 200);
  EXPECT_EQ(fallback.error_code, 0);
  EXPECT_EQ(nlohmann::json::parse(fallback.body)["code"], 0);

  const auto curl_file = scratch() / "curl.bin";
  EXPECT_EQ(http::CurlDownload(backend_.Url("/files/a.bin"), curl_file).error_code, 0);
  EXPECT_EQ(ReadFile(curl_file), "tls payload");
  const auto fallback_file = scratch() / "fallback.bin";
  EXPECT_EQ(http::WinHttpDownload(backend_.Url("/files/a.bin"),
                                  platform::WideFromPath(fallback_file)).error_code,
            0);
  EXPECT_EQ(ReadFile(fallback_file), "tls payload");

  const auto archive = scratch() / "up.7z";
  std::ofstream(archive) << "x";
  const auto upload =
      http::CurlUploadFile(backend_.Url("/upload/callback_log?remote_path=a/b.7z"), archive);
  EXPECT_EQ(upload.http_code, 200);
  EXPECT_EQ(upload.error_code, 0);
}

TEST_F(TlsTransferTest, UnverifiablePeersAreRefusedByBothStacks) {
  struct Case {
    const char* name;
    std::string cert;
    std::string key;
    bool bundle;
  };
  const Case cases[] = {
      {"self-signed", certs_.untrusted_cert, certs_.untrusted_key, true},
      {"wrong host name", certs_.wrong_name_cert, certs_.wrong_name_key, true},
      {"private CA not trusted", certs_.server_cert, certs_.server_key, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ScopedEnv bundle("MIROLAN_CA_BUNDLE", c.bundle ? certs_.ca_cert.c_str() : nullptr);
    backend_.Stop();
    StartTlsBackend(c.cert, c.key);
    const auto post = http::CurlPost(backend_.Url("/v3/dezod_client_update"), "{}");
    EXPECT_EQ(post.http_code, 0);
    EXPECT_EQ(post.error_code, CURLE_PEER_FAILED_VERIFICATION);
    const auto fallback = http::WinHttpPost(backend_.Url("/v3/dezod_client_update"), "{}", "");
    EXPECT_EQ(fallback.http_code, 404);
    EXPECT_EQ(fallback.error_code, static_cast<int32_t>(http::ERROR_WINHTTP_SECURE_FAILURE));
    EXPECT_TRUE(fallback.body.empty());
    const auto target = scratch() / "never.bin";
    EXPECT_NE(http::CurlDownload(backend_.Url("/files/x"), target).error_code, 0);
    EXPECT_EQ(http::WinHttpDownload(backend_.Url("/files/x"), platform::WideFromPath(target))
                  .error_code,
              static_cast<int32_t>(http::ERROR_WINHTTP_SECURE_FAILURE));
    EXPECT_FALSE(std::filesystem::exists(target));
    // Nothing reached the server's request handling.
    EXPECT_TRUE(backend_.Requests().empty());
  }
}

TEST_F(TlsTransferTest, FallbackRefusesRedirectFromHttpsDownToHttp) {
  test_support::ScopedEnv bundle("MIROLAN_CA_BUNDLE", certs_.ca_cert);
  StartTlsBackend(certs_.server_cert, certs_.server_key,
                  {{"redirects", {{"/down", faults_.Url("/body/10")}}}});
  const auto result = http::WinHttpDownload(backend_.Url("/down"),
                                            platform::WideFromPath(scratch() / "d.bin"));
  EXPECT_EQ(result.error_code, static_cast<int32_t>(http::ERROR_WINHTTP_REDIRECT_FAILED));
  EXPECT_EQ(faults_.RequestCount("/body/10"), 0);
  EXPECT_FALSE(std::filesystem::exists(scratch() / "d.bin"));
}

}  // namespace
}  // namespace http_test
