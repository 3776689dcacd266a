/*
 * Checks how back-end URLs are built. Each endpoint has a fixed path. The debug flag chooses the
 * base from MIROLAN_API_BASE or MIROLAN_API_TEST_BASE, or from built-in defaults when they are not
 * given. The diagnosis upload URL carries its key as a remote_path query.
 */
#include "common/http/backend_endpoints.h"

#include <gtest/gtest.h>

#include "tests/support/test_util/scoped_env.h"

namespace http {
namespace {

using test_support::ScopedEnv;

TEST(BackendEndpointsTest, EndpointPath_Table) {
  EXPECT_EQ(EndpointPath(Endpoint::kComponentInfo), "/v3/dezod_client_update");
  EXPECT_EQ(EndpointPath(Endpoint::kDownloaderPolicy), "/pc_qzp/dezod_get_downloader_policy");
  EXPECT_EQ(EndpointPath(Endpoint::kFeedbackConfig), "/pcqzpopen/dezod_recall");
  EXPECT_EQ(EndpointPath(Endpoint::kDiagnosisUpload), "/upload/callback_log");
}

// With both variables given nullptr, the URLs use kDefaultApiBase and kDefaultApiTestBase, and the
// two bases must differ.
TEST(BackendEndpointsTest, DefaultsWithoutSettings) {
  ScopedEnv base("MIROLAN_API_BASE", nullptr);
  ScopedEnv test_base("MIROLAN_API_TEST_BASE", nullptr);
  EXPECT_EQ(EndpointUrl(Endpoint::kComponentInfo, false),
            std::string(kDefaultApiBase) + "/v3/dezod_client_update");
  EXPECT_EQ(EndpointUrl(Endpoint::kComponentInfo, true),
            std::string(kDefaultApiTestBase) + "/v3/dezod_client_update");
  EXPECT_NE(ApiBase(false), ApiBase(true));
}

// The live base's trailing slash does not double the path's leading slash. The true flag switches
// to the test-base variable.
TEST(BackendEndpointsTest, DebugModeSelectsTheTestHostSetting) {
  ScopedEnv base("MIROLAN_API_BASE", "http://127.0.0.1:1000/");
  ScopedEnv test_base("MIROLAN_API_TEST_BASE", "http://127.0.0.1:2000");
  EXPECT_EQ(EndpointUrl(Endpoint::kFeedbackConfig, false),
            "http://127.0.0.1:1000/pcqzpopen/dezod_recall");
  EXPECT_EQ(EndpointUrl(Endpoint::kFeedbackConfig, true),
            "http://127.0.0.1:2000/pcqzpopen/dezod_recall");
}

// The key is placed in remote_path unescaped, so its slashes stay as they are.
TEST(BackendEndpointsTest, DiagnosisUploadUrl_KeepsSlashesOfTheKey) {
  ScopedEnv base("MIROLAN_API_BASE", "https://api.example");
  EXPECT_EQ(DiagnosisUploadUrl("mirolan/diagnosis/2024/05/06/abc/123.7z", false),
            "https://api.example/upload/callback_log?remote_path="
            "mirolan/diagnosis/2024/05/06/abc/123.7z");
}

}  // namespace
}  // namespace http
