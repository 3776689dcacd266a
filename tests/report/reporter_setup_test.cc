// The reporter's settings and parameter texts, in a fresh machine root.
#include "report/reporter_setup.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/env/product_env.h"
#include "common/utils/registry.h"
#include "report/device_id.h"
#include "tests/support/test_util/scoped_env.h"
#include "tests/support/test_util/scoped_machine_root.h"
#include "tests/support/test_util/temp_dir.h"

namespace {

// The expected texts show 96 and 120 both as "1.00" and the first dpi value of 144 as "1.50"; with
// no screen facts both texts fall back to zeros.
TEST(ReporterTexts, Dpi) {
  using report::ScreenFacts;
  EXPECT_EQ(report::DpiText(ScreenFacts{1920, 1080, 96, 96}), "1.00");
  EXPECT_EQ(report::DpiText(ScreenFacts{1920, 1080, 120, 120}), "1.00");
  EXPECT_EQ(report::DpiText(ScreenFacts{1920, 1080, 144, 96}), "1.50");
  EXPECT_EQ(report::DpiText(std::nullopt), "0.00") << "no display";
  EXPECT_EQ(report::ResolutionText(ScreenFacts{1920, 1080, 96, 96}), "1920x1080");
  EXPECT_EQ(report::ResolutionText(std::nullopt), "0x0");
}

TEST(ReporterTexts, PhysicalMemory) {
  // The first argument is in KiB: 16777216 KiB are 16 GiB.
  EXPECT_EQ(report::PhysicalMemoryText(16'777'216u, 0), "16");
  // Without the KiB figure the byte count is used: 7 << 29 bytes are 3.5 GiB, rounded up to 4.
  EXPECT_EQ(report::PhysicalMemoryText(std::nullopt, (uint64_t{7} << 29)), "4") << "rounded up";
  EXPECT_EQ(report::PhysicalMemoryText(0u, uint64_t{8} << 30), "8") << "0 KiB is unknown";
}

// Each flag adds a decimal digit: the first three together give 111, and the fourth adds 1000.
TEST(ReporterTexts, InstructionSetSum) {
  EXPECT_EQ(report::InstructionSetSum(true, true, true, false), 111);
  EXPECT_EQ(report::InstructionSetSum(true, true, true, true), 1111);
  EXPECT_EQ(report::InstructionSetSum(false, false, false, false), 0);
}

// Each test gets its own machine root, so registry writes go to the temp folder; Key() is the
// product's registry key for the product name Mirolan.
class ReporterSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_env_.emplace(temp_.path());
    ProductEnv::Instance().Init(L"Mirolan");
  }

  static std::wstring Key() { return ProductEnv::Instance().RegistryKey(0); }

  test_support::TempDir temp_{"reporter-setup"};
  std::optional<test_support::ScopedMachineRoot> root_env_;
};

TEST_F(ReporterSetupTest, DebugSwitchIsTheMachineNumberOne) {
  struct Case {
    const char* name;
    platform::HKEY hive;
    std::optional<uint64_t> value;
    bool debug;
  };
  const Case cases[] = {
      {"missing", platform::HKEY_LOCAL_MACHINE, std::nullopt, false},
      {"1", platform::HKEY_LOCAL_MACHINE, 1, true},
      {"2", platform::HKEY_LOCAL_MACHINE, 2, false},
      {"1 under the user", platform::HKEY_CURRENT_USER, 1, false},
  };
  // Both hives are cleared before each case because all cases share one machine root.
  for (const Case& c : cases) {
    utils::DeleteRegValue(platform::HKEY_LOCAL_MACHINE, Key(), L"DEV_enable_telvor_debug");
    utils::DeleteRegValue(platform::HKEY_CURRENT_USER, Key(), L"DEV_enable_telvor_debug");
    // Only a value of exactly 1 under the machine hive turns debugging on; 2, or 1 under the user,
    // leave it off.
    if (c.value) utils::WriteRegQword(c.hive, Key(), L"DEV_enable_telvor_debug", *c.value);
    const TelvorConfig config = report::BuildTelvorConfig();
    EXPECT_EQ(config.debug, c.debug) << c.name;
    // The other settings are fixed whatever the debug value is.
    EXPECT_EQ(config.uploader_type, 1);
    EXPECT_TRUE(config.storage_enabled);
    EXPECT_EQ(config.stop_timeout_ms, 1000);
  }
}

TEST_F(ReporterSetupTest, AppKeyIsASettingWithItsDefault) {
  EXPECT_EQ(report::BuildTelvorConfig().app_key, report::kDefaultAppKey);
  {
    test_support::ScopedEnv key("MIROLAN_REPORT_APP_KEY", "ABCDEFGH12345678");
    EXPECT_EQ(report::BuildTelvorConfig().app_key, "ABCDEFGH12345678");
  }
  // A value not in the accepted form falls back to kDefaultAppKey instead of being used.
  test_support::ScopedEnv bad("MIROLAN_REPORT_APP_KEY", "lower/../case");
  EXPECT_EQ(report::BuildTelvorConfig().app_key, report::kDefaultAppKey) << "a bad form is ignored";
}

TEST_F(ReporterSetupTest, CommonParamsHandTheMachineIdToTheHost) {
  std::string saved;
  report::ReporterHost host;
  // The host's save_svid callback receives the same 32-character id that is put under guid.
  host.save_svid = [&saved](const std::string& id) { saved = id; };
  const TelvorParams params = report::BuildCommonParams(host);
  EXPECT_EQ(params.at("guid"), saved);
  EXPECT_EQ(saved.size(), 32u);
  EXPECT_EQ(params.at("biz_id"), "Mirolan");
  EXPECT_EQ(params.at("system_type"), "windows");
  // "0.00" is the text DpiText gives with no screen facts.
  EXPECT_EQ(params.at("dpi"), "0.00");
  EXPECT_EQ(params.at("install_source"), "");
  EXPECT_EQ(params.at("session_id").size(), 36u);
}

TEST_F(ReporterSetupTest, VolatileParamsReadTheRegistryAtEachCall) {
  // The providers are functions called at each use, so the registry value written after they were
  // made still reaches them.
  const TelvorVolatileParams providers = report::InitVolatileParams();
  EXPECT_EQ(providers.at("hyperv_enable")(), "") << "before the state was saved";
  EXPECT_EQ(providers.at("client_type")(), "");
  utils::WriteRegQword(platform::HKEY_LOCAL_MACHINE, Key(), L"HyperVState",
                       uint64_t{0xFFFFFFFF});
  EXPECT_EQ(providers.at("hyperv_enable")(), "-1");
  EXPECT_EQ(providers.at("region")(), "CN");
  EXPECT_EQ(providers.at("imei")(), "");
  EXPECT_EQ(providers.at("main_version")(), "1.0.0.0");
}

TEST_F(ReporterSetupTest, DeviceIdFromTheRegistryElseNoneWithoutTheLibrary) {
  // No lurex.dll beside the test program: nothing to initialise, tried again on every call.
  EXPECT_FALSE(report::InitLurex());
  // A failed InitLurex leaves GetL36 empty.
  EXPECT_EQ(report::GetL36(), "");
  EXPECT_FALSE(report::InitLurex());
  const std::string id = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
  // Once an id is stored under the product key, GetL36 returns it even though the library never
  // loaded.
  ASSERT_TRUE(ProductEnv::Instance().SetL36(id));
  EXPECT_EQ(report::GetL36(), id) << "an id an earlier run stored";
}

}  // namespace
