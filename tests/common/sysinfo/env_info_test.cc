/*
 * Checks the EnvInfo environment record: its default values, its JSON form with keys in sorted
 * order and bad hardware bytes, the memory and CPU-vendor helpers, and GetEnvInfo run against the
 * probe fixture's machine root. The last test shows the split inside GetEnvInfo: versions, client
 * type and media channel are read again from the registry on each call, while guid, CPU model and
 * disk size keep the values of the first call.
 */
#include "common/env/product_env.h"
#include "common/sysinfo/env_info.h"
#include "common/utils/registry.h"
#include "tests/common/sysinfo/probe_fixture.h"

namespace fs = std::filesystem;

// The -1 and -2 defaults let a record that was never filled be told apart from a probe that ran
// and reported 0.
TEST(EnvInfoTest, DefaultRecord) {
  const EnvInfo e;
  EXPECT_EQ(e.client_type, -1);
  EXPECT_EQ(e.vt_state, -2);
  EXPECT_EQ(e.hyperv_state, -2);
  EXPECT_EQ(e.oem_type, 0);
  EXPECT_EQ(e.max_disk_size, 0u);
  EXPECT_TRUE(e.guid.empty());
}

// Fields that are never set (login_openid, login_type, lurex, region) still appear as empty
// strings, which makes 26 keys. max_disk_size is UINT64_MAX, so the text shows that the full
// unsigned value is written without being cut short or turned negative.
TEST(EnvInfoTest, Json_GoldenTextSortedKeys) {
  EnvInfo e;
  e.client_type = 4;
  e.cpu_core_number = 8;
  e.physical_memory = 16;
  e.is_auto_pre_download = 1;
  e.is_open_market = 0;
  e.vt_state = 1;
  e.hyperv_state = 0;
  e.kvex_version = "5.1.0.2";
  e.mirolan_version = "3.2.1.0";
  e.architecture = "x64";
  e.cpu_vendor = "Intel";
  e.cpu_model = "Intel(R) Core(TM) i7-9700 CPU @ 3.00GHz";
  e.graphics_model = "NVIDIA GeForce RTX 3060";
  e.graphics_vendor = "NVIDIA";
  e.guid = "0123456789abcdef0123456789abcdef";
  e.image_version = "1.0.0.0";
  e.locale = "zh-CN";
  e.main_version = "3.2.1.0";
  e.media_channel = "4294967295";
  e.system_version = "10.0.19045";
  e.max_disk_size = 18446744073709551615u;
  EXPECT_EQ(nlohmann::json(e).dump(),
            R"({"architecture":"x64","client_type":4,"cpu_core_number":8,)"
            R"("cpu_model":"Intel(R) Core(TM) i7-9700 CPU @ 3.00GHz","cpu_vendor":"Intel",)"
            R"("graphics_model":"NVIDIA GeForce RTX 3060","graphics_vendor":"NVIDIA",)"
            R"("guid":"0123456789abcdef0123456789abcdef","hyperv_state":0,"image_version":"1.0.0.0",)"
            R"("is_auto_pre_download":1,"is_open_market":0,"kvex_version":"5.1.0.2","locale":"zh-CN",)"
            R"("login_openid":"","login_type":"","lurex":"","main_version":"3.2.1.0",)"
            R"("max_disk_size":18446744073709551615,"media_channel":"4294967295",)"
            R"("mirolan_version":"3.2.1.0","oem_type":0,"physical_memory":16,"region":"",)"
            R"("system_version":"10.0.19045","vt_state":1})");
  EXPECT_EQ(nlohmann::json(e).size(), 26u);
}

// The bytes after "Bad" are not valid UTF-8; the dump must not throw and must put U+FFFD (EF BF
// BD) in their place. The graphics model is built with an explicit length of 8, so the embedded
// NUL and "Byte" are kept.
TEST(EnvInfoTest, Json_InvalidUtf8FromHardwareNeverThrows) {
  EnvInfo e;
  e.cpu_model = "Bad\xff\xc3";
  e.graphics_model = std::string("Nul\0Byte", 8);
  std::string text;
  EXPECT_NO_THROW(text = nlohmann::json(e).dump());
  EXPECT_NE(text.find("Bad\xEF\xBF\xBD"), std::string::npos);
}

// The first argument counts KiB (16*1024*1024 gives 16) and is truncated; when it is absent or
// zero the second argument, in bytes, is rounded to the nearest GiB: 15.8 GiB gives 16.
TEST(EnvInfoTest, PhysicalMemoryGiB) {
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  EXPECT_EQ(sysinfo::PhysicalMemoryGiB(16u * 1024 * 1024, 0), 16);
  EXPECT_EQ(sysinfo::PhysicalMemoryGiB(16u * 1024 * 1024 - 1, 0), 15);  // rounding down
  EXPECT_EQ(sysinfo::PhysicalMemoryGiB(std::nullopt, 158 * kGiB / 10), 16);  // rounding up
  EXPECT_EQ(sysinfo::PhysicalMemoryGiB(0u, 16 * kGiB), 16);
  EXPECT_EQ(sysinfo::PhysicalMemoryGiB(std::nullopt, 0), 0);
}

TEST(EnvInfoTest, CpuVendorNames) {
  EXPECT_EQ(sysinfo::CpuVendorName(0), "Unknown");
  EXPECT_EQ(sysinfo::CpuVendorName(1), "Intel");
  EXPECT_EQ(sysinfo::CpuVendorName(2), "AMD");
  EXPECT_EQ(sysinfo::CpuVendorName(3), "Other");
}

TEST_F(ProbeTest, GetEnvInfo_PerRequestFieldsFollowTheRegistryOnceFieldsStay) {
  const EnvInfo first = GetEnvInfo();
  EXPECT_EQ(first.guid.size(), 32u);
  EXPECT_GT(first.cpu_core_number, 0);
  EXPECT_GT(first.physical_memory, 0);
  EXPECT_FALSE(first.architecture.empty());
  EXPECT_EQ(first.media_channel, "2000");
  EXPECT_EQ(first.main_version, "1.0.0.0");
  EXPECT_EQ(first.client_type, -1);
  EXPECT_NE(first.vt_state, -2);
  EXPECT_NE(first.hyperv_state, -2);

  // The version goes to both the ProductEnv key and the fixed product key, because mirolan_version
  // and main_version are each checked against 3.1.0.7.
  const std::wstring key = L"SOFTWARE\\Zorvane\\Mirolan";
  ASSERT_TRUE(utils::WriteRegString(platform::HKEY_LOCAL_MACHINE, ProductEnv::Instance().RegistryKey(1), L"Version", L"3.1.0.7"));
  ASSERT_TRUE(utils::WriteRegString(platform::HKEY_LOCAL_MACHINE, key, L"Version", L"3.1.0.7"));
  ASSERT_TRUE(ProductEnv::Instance().SetClientType(4));
  // ChannelId 0xFFFFFFFF must come back as "4294967295", which shows the channel is printed as an
  // unsigned decimal.
  ASSERT_TRUE(utils::WriteRegQword(platform::HKEY_LOCAL_MACHINE, key, L"ChannelId", 0xFFFFFFFF));

  const EnvInfo second = GetEnvInfo();
  EXPECT_EQ(second.mirolan_version, "3.1.0.7");
  EXPECT_EQ(second.main_version, "3.1.0.7");
  EXPECT_EQ(second.client_type, 4);
  EXPECT_EQ(second.media_channel, "4294967295");
  // These once-only fields must equal the first call's values even though the registry changed in
  // between.
  EXPECT_EQ(second.guid, first.guid);
  EXPECT_EQ(second.cpu_model, first.cpu_model);
  EXPECT_EQ(second.max_disk_size, first.max_disk_size);
}
