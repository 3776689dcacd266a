// Start-up pieces in-process: svid, leftover resources, the environment event, the instance
// mutex.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "common/env/product_env.h"
#include "common/utils/registry.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/scoped_handle.h"
#include "src/boot/boot.h"
#include "src/boot/env_status.h"
#include "src/boot/single_instance.h"
#include "tests/src/impl/impl_test_env.h"
#include "tests/support/test_util/report_recorder.h"

namespace {

namespace fs = std::filesystem;
using mirolan::CheckSingleInstance;
using mirolan::InstanceCheck;
using mirolan::ClearInstallResources;
using mirolan::JoinEnvStatusReport;
using mirolan::ReportEnvStatus;
using mirolan::SaveSvid;
using mirolan::StartEnvStatusReport;
using mirolan::WaitEnvStatusReport;
using nlohmann::json;

// Fixture on MachineTest that also captures the reports sent during each test through reports_.
class BootPiecesTest : public impl_test::MachineTest {
 protected:
  std::wstring Svid(platform::HKEY hive) {
    return utils::ReadRegString(hive, ProductEnv::Instance().EnvKey(), L"svid", L"<none>");
  }
  std::vector<json> Events() { return reports_.Events(); }

  test_support::ReportRecorder reports_;
};

// The first call must reach both hives. Then writes to the local-machine key are denied: the
// second call must still write the current-user hive, while local machine keeps the earlier value.
TEST_F(BootPiecesTest, SaveSvid_WritesBothHivesAlsoWhenTheFirstFails) {
  SaveSvid("0123456789abcdef0123456789abcdef");
  EXPECT_EQ(Svid(platform::HKEY_LOCAL_MACHINE), L"0123456789abcdef0123456789abcdef");
  EXPECT_EQ(Svid(platform::HKEY_CURRENT_USER), L"0123456789abcdef0123456789abcdef");

  const std::wstring env_key = ProductEnv::Instance().EnvKey();
  ASSERT_EQ(platform::RegDenyWrites(platform::HKEY_LOCAL_MACHINE, env_key.c_str(), true), 0);
  SaveSvid("ffffffffffffffffffffffffffffffff");
  EXPECT_EQ(Svid(platform::HKEY_LOCAL_MACHINE), L"0123456789abcdef0123456789abcdef");
  EXPECT_EQ(Svid(platform::HKEY_CURRENT_USER), L"ffffffffffffffffffffffffffffffff");
}

// The folder holds a plain file, a read-only file two levels down and a link to "/". After
// clearing, the folder must be gone while /tmp still exists, which shows the link was removed
// rather than followed. The second call finds nothing and must simply return.
TEST_F(BootPiecesTest, ClearInstallResources_RemovesTheWholeFolder) {
  const fs::path folder = platform::PathFromWide(ProductEnv::Instance().TempDir(2));
  impl_test::WriteFile(folder / "7za.dll", "old");
  impl_test::WriteFile(folder / "deep" / "er" / "file", "old", 0400);
  fs::create_directory_symlink("/", folder / "link-to-root");
  ClearInstallResources();
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists("/tmp")) << "a link inside is removed, not followed";
  ClearInstallResources();  // nothing there: nothing happens
}

// The temporary "Zorvane" entry is a link into a folder laid out like the installer's; clearing
// must leave that folder's file in place and the link itself standing.
TEST_F(BootPiecesTest, ClearInstallResources_NeverCleansThroughALinkedTempFolder) {
  // Someone else's folder laid out as the installer's, and a link to it at "Zorvane".
  const fs::path theirs = dir_ / "theirs";
  impl_test::WriteFile(theirs / "Mirolan" / "install-resources" / "kept.txt", "theirs");
  fs::create_directory_symlink(theirs, dir_ / "tmp" / "Zorvane");
  ClearInstallResources();
  EXPECT_EQ(impl_test::ReadFile(theirs / "Mirolan" / "install-resources" / "kept.txt"), "theirs");
  EXPECT_TRUE(fs::is_symlink(dir_ / "tmp" / "Zorvane"));
}

// Exactly one env_status event; installer parameters must be absent while every host fact key is
// present. vt_state and ept_state are only "0" or "1", whereas hyperv_state and vt_support may
// also be "-1".
TEST_F(BootPiecesTest, ReportEnvStatus_OneEventWithTheHostFacts) {
  ReportEnvStatus("MirolanInstaller.exe");
  const std::vector<json> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at("event"), "env_status");
  const json& params = events[0].at("params");
  // The event's own keys and the client's fields; no installer parameters.
  for (const char* key : {"appid", "channel_id", "installer_version", "new_install"}) {
    EXPECT_FALSE(params.contains(key)) << key;
  }
  for (const char* key : {"source", "hyperv_state", "vt_state", "vt_support", "ept_state",
                          "base_board_vendor", "seq", "log_id", "event_time"}) {
    EXPECT_TRUE(params.contains(key)) << key;
  }
  EXPECT_EQ(params.at("source"), "MirolanInstaller.exe");
  for (const char* key : {"vt_state", "ept_state"}) {
    const std::string value = params.at(key);
    EXPECT_TRUE(value == "0" || value == "1") << key;
  }
  for (const char* key : {"hyperv_state", "vt_support"}) {
    const std::string value = params.at(key);
    EXPECT_TRUE(value == "0" || value == "1" || value == "-1") << key;
  }
  EXPECT_TRUE(params.at("base_board_vendor").is_string());
}

// Starting twice must still send only one event; the wait is bounded at 60 seconds before the
// join.
TEST_F(BootPiecesTest, EnvStatusThread_SendsOnceAndIsJoined) {
  StartEnvStatusReport("MirolanInstaller.exe");
  StartEnvStatusReport("MirolanInstaller.exe");  // once per process
  WaitEnvStatusReport(std::chrono::seconds(60));
  JoinEnvStatusReport();
  EXPECT_EQ(Events().size(), 1u);
}

// The first call creates the named mutex and keeps holding it, so OpenMutexW succeeds afterwards
// and a second check in the same process reports kAnotherRuns.
TEST_F(BootPiecesTest, SingleInstance_FirstHoldsTheMutexThenOthersAreRefused) {
  EXPECT_EQ(CheckSingleInstance(), InstanceCheck::kAlone);
  ASSERT_TRUE(platform::ScopedHandle(platform::OpenMutexW(L"Global\\MirolanInstaller.exe")))
      << "held after the first call";
  EXPECT_EQ(CheckSingleInstance(), InstanceCheck::kAnotherRuns) << "now it exists";
}

}  // namespace
