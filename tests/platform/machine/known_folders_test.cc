/*
 * Checks that KnownFolderPath maps CSIDL numbers to folders below the machine root's drive_c,
 * making each one unless CSIDL_FLAG_DONT_VERIFY is set, and that TempFolder follows TMPDIR or
 * falls back to a private Temp folder. Every test runs on MachineTest, so root_ is a fresh folder
 * handed to ScopedMachineRoot and MIROLAN_DRIVES is unset. Environment changes go through
 * ScopedEnv, which puts the old value back when its scope ends. Failures come back as empty
 * optionals.
 */
#include "platform/machine/known_folders.h"

#include <sys/stat.h>

#include <fstream>

#include "machine_fixture.h"
#include "platform/machine/desktop_user.h"

namespace {

using machine_test::MachineTest;
using machine_test::ScopedEnv;
namespace fs = std::filesystem;

using KnownFolders = MachineTest;

TEST_F(KnownFolders, LaidOutUnderDriveC) {
  const fs::path c = root_ / "drive_c";
  // The per-user part follows whichever name CurrentDesktopUser returns, so these expectations
  // hold for any user running the test.
  const fs::path user = c / "users" / platform::CurrentDesktopUser().name;
  const fs::path start_menu = "Microsoft/Windows/Start Menu";
  struct Case {
    int csidl;
    fs::path path;
  };
  // CSIDL_DESKTOP and CSIDL_DESKTOPDIRECTORY share one folder, and the last case shows that
  // CSIDL_FLAG_CREATE ORed in gives the same path as plain CSIDL_APPDATA.
  const Case cases[] = {
      {platform::CSIDL_PROGRAM_FILES, c / "Program Files"},
      {platform::CSIDL_PROGRAM_FILESX86, c / "Program Files (x86)"},
      {platform::CSIDL_PROGRAM_FILES_COMMON, c / "Program Files" / "Common Files"},
      {platform::CSIDL_WINDOWS, c / "Windows"},
      {platform::CSIDL_SYSTEM, c / "Windows" / "System32"},
      {platform::CSIDL_COMMON_APPDATA, c / "ProgramData"},
      {platform::CSIDL_COMMON_PROGRAMS, c / "ProgramData" / start_menu / "Programs"},
      {platform::CSIDL_COMMON_STARTMENU, c / "ProgramData" / start_menu},
      {platform::CSIDL_COMMON_DESKTOPDIRECTORY, c / "users" / "Public" / "Desktop"},
      {platform::CSIDL_PROFILE, user},
      {platform::CSIDL_APPDATA, user / "AppData" / "Roaming"},
      {platform::CSIDL_LOCAL_APPDATA, user / "AppData" / "Local"},
      {platform::CSIDL_DESKTOPDIRECTORY, user / "Desktop"},
      {platform::CSIDL_DESKTOP, user / "Desktop"},
      {platform::CSIDL_PERSONAL, user / "Documents"},
      {platform::CSIDL_PROGRAMS, user / "AppData" / "Roaming" / start_menu / "Programs"},
      {platform::CSIDL_STARTMENU, user / "AppData" / "Roaming" / start_menu},
      {platform::CSIDL_APPDATA | platform::CSIDL_FLAG_CREATE, user / "AppData" / "Roaming"},
  };
  for (const auto& k : cases) {
    const auto path = platform::KnownFolderPath(k.csidl);
    ASSERT_TRUE(path.has_value()) << k.csidl;
    EXPECT_EQ(*path, k.path) << k.csidl;
    // Each folder must exist afterwards, so a lookup without CSIDL_FLAG_DONT_VERIFY is what makes
    // it.
    EXPECT_TRUE(fs::is_directory(*path)) << k.csidl;
  }
}

TEST_F(KnownFolders, DontVerifyDoesNotMakeTheFolder) {
  const auto path = platform::KnownFolderPath(platform::CSIDL_MYMUSIC | platform::CSIDL_FLAG_DONT_VERIFY);
  ASSERT_TRUE(path.has_value());
  // The root is fresh for this test, so nothing earlier can have made the music folder.
  EXPECT_FALSE(fs::exists(*path));
}

TEST_F(KnownFolders, UnknownNumbersAndUnmakeableFoldersFail) {
  EXPECT_FALSE(platform::KnownFolderPath(0x00ff).has_value());
  EXPECT_FALSE(platform::KnownFolderPath(0x0001).has_value());
  // The drive's folder is a file: nothing can be made below it.
  fs::create_directories(root_);
  // drive_c is cleared so that a plain file can take its name.
  fs::remove_all(root_ / "drive_c");
  { std::ofstream(root_ / "drive_c") << "x"; }
  EXPECT_FALSE(platform::KnownFolderPath(platform::CSIDL_APPDATA).has_value());
  // With TMPDIR unset, TempFolder has to fall back to the drive, which cannot be made, so it fails
  // too.
  ScopedEnv no_tmpdir("TMPDIR", nullptr);
  EXPECT_FALSE(platform::TempFolder().has_value());
}

TEST_F(KnownFolders, TempFolderIsTmpdirOrPrivateUserTemp) {
  {
    // The inner braces end this setting before the empty one below is made.
    ScopedEnv tmpdir("TMPDIR", "/some/where/tmp");
    EXPECT_EQ(platform::TempFolder(), fs::path("/some/where/tmp"));
  }
  // An empty TMPDIR counts as unset, so the fallback below the local app data is used.
  ScopedEnv empty("TMPDIR", "");
  const auto temp = platform::TempFolder();
  ASSERT_TRUE(temp.has_value());
  EXPECT_EQ(*temp, *platform::KnownFolderPath(platform::CSIDL_LOCAL_APPDATA) / "Temp");
  struct stat st {};
  ASSERT_EQ(::stat(temp->c_str(), &st), 0);
  // Masked to the permission bits: owner read, write and search only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(platform::TempFolder(), temp);  // an existing one is kept
}

TEST_F(KnownFolders, PerUserFoldersBelongToTheDesktopUser) {
  // Only run as root, where SUDO_USER is expected to pick the user whose folders are used.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  ScopedEnv sudo("SUDO_USER", "nobody");
  EXPECT_EQ(platform::KnownFolderPath(platform::CSIDL_APPDATA),
            root_ / "drive_c" / "users" / "nobody" / "AppData" / "Roaming");
}

}  // namespace
