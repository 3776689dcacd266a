// The installer shows the start toast when asked on its command line, once per run, and only
// then; the notification service plays on the test's private session bus.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/src/boot/installer_process.h"
#include "tests/support/notification_service/notification_service.h"
#include "tests/support/root_objects/root_objects_guard.h"
#include "tests/support/test_util/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReceivedToast;

TEST(ToastProcessTest, ShowInstallTips_OneToastPerRunOnlyWhenAsked) {
  test_support::TempDir dir("mirolan-toast-process");
  ASSERT_FALSE(dir.path().empty());
  test_support::PrivateSessionBus bus;
  ASSERT_TRUE(bus.Start(dir.path()));
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  test_support::NotificationService service;
  ASSERT_TRUE(service.Start(dir.path() / "service.log"));

  for (const char* tips : {"--show-install-tips=0", "--show-install-tips=1"}) {
    SCOPED_TRACE(tips);
    const fs::path root = dir.path() / tips;
    fs::create_directories(root / "tmp");
    const test_support::RootObjectsGuard objects(root);
    boot_test::ChildProgram installer;
    // No back end answers: the run fails with code 1 after the start step.
    ASSERT_TRUE(installer.Start({MIROLAN_INSTALLER, "--mode=2", "--disable-self-update=1", tips},
                                {{"MIROLAN_ROOT", root.string()},
                                 {"TMPDIR", (root / "tmp").string()},
                                 {"MIROLAN_API_BASE", "http://127.0.0.1:1"},
                                 {"MIROLAN_API_TEST_BASE", "http://127.0.0.1:1"},
                                 {"MIROLAN_REPORT_HOST", "127.0.0.1"},
                                 {"MIROLAN_REPORT_PORT", "1"},
                                 {"DISPLAY", ""}},
                                root / "stderr.txt"));
    const boot_test::ExitStatus status = installer.Wait(std::chrono::seconds(120));
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 1);
  }
  const std::vector<ReceivedToast> toasts = service.Toasts();
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].app_name, "卓岚岚舟坊安装器");
  EXPECT_EQ(toasts[0].summary, "卓岚岚舟坊开始下载");
  EXPECT_EQ(toasts[0].body, "卓岚岚舟坊将为您在电脑上启动手机软件，请稍候");
}

}  // namespace
