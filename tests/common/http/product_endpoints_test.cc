#include "common/http/product_endpoints.h"

#include <gtest/gtest.h>

#include "common/env/product_env.h"
#include "common/utils/registry.h"
#include "tests/support/backend_process/backend_process.h"
#include "tests/support/test_util/scoped_env.h"
#include "tests/support/test_util/scoped_machine_root.h"

namespace http {
namespace {

constexpr wchar_t kProductKey[] = L"SOFTWARE\\Zorvane\\Mirolan";

TEST(ProductEndpointsTest, RegistryDebugSwitchSelectsTheTestHost) {
  test_support::ScratchDir root;
  test_support::ScopedMachineRoot machine_root(root.path());
  test_support::ScopedEnv base("MIROLAN_API_BASE", "http://prod.example");
  test_support::ScopedEnv test_base("MIROLAN_API_TEST_BASE", "http://test.example");
  ProductEnv::Instance().Init(L"Mirolan");

  EXPECT_EQ(ProductEndpointUrl(Endpoint::kComponentInfo), "http://prod.example/v3/dezod_client_update");
  ASSERT_TRUE(utils::WriteRegQword(platform::HKEY_CURRENT_USER, kProductKey, L"api_debug_mode", 1));
  EXPECT_EQ(ProductEndpointUrl(Endpoint::kDownloaderPolicy),
            "http://test.example/pc_qzp/dezod_get_downloader_policy");
  EXPECT_EQ(ProductDiagnosisUploadUrl("a/b.7z"),
            "http://test.example/upload/callback_log?remote_path=a/b.7z");
}

}  // namespace
}  // namespace http
