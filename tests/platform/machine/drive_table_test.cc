/*
 * Checks the drive table. C is always drive_c under the machine root, and more letters come from a
 * setting of LETTER=folder entries separated by semicolons, applied with SetDrives. The tests
 * cover a letter's folder, the bitmask of letters whose folders exist, which drive holds a native
 * path (by longest whole-component prefix, with links resolved), and the translation of Windows
 * paths to native ones and back.
 */
#include "platform/machine/drive_table.h"

#include "machine_fixture.h"
#include "platform/base/wide.h"

namespace {

using machine_test::MachineTest;
namespace fs = std::filesystem;

using DriveTable = MachineTest;

TEST_F(DriveTable, DriveCIsMadeInTheMachineRoot) {
  // Asking for C leaves its folder in place under the machine root; lower case gives the same
  // answer, and an unset letter, a digit or a non-ASCII letter gives none.
  const auto c = platform::DriveFolder(L'C');
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(*c, root_ / "drive_c");
  EXPECT_TRUE(fs::is_directory(*c));
  EXPECT_EQ(platform::DriveFolder(L'c'), c);
  EXPECT_FALSE(platform::DriveFolder(L'D').has_value());
  EXPECT_FALSE(platform::DriveFolder(L'1').has_value());
  EXPECT_FALSE(platform::DriveFolder(L'\u00C4').has_value());
}

TEST_F(DriveTable, SettingNamesMoreLetters) {
  struct Case {
    std::string setting;
    wchar_t letter;
    std::optional<fs::path> folder;
  };
  // Cases: a later entry for the same letter wins, empty entries are skipped, and a relative
  // folder, an entry without "=", an empty folder and a digit letter are refused, while C cannot
  // be moved.
  const Case cases[] = {
      {"D=/mnt/data;E=/srv", L'D', fs::path("/mnt/data")},
      {"D=/mnt/data;E=/srv", L'e', fs::path("/srv")},
      {"d=/lower", L'D', fs::path("/lower")},
      {"D=/first;D=/second", L'D', fs::path("/second")},
      {";;F=/f;;", L'F', fs::path("/f")},
      {"G=relative/folder", L'G', std::nullopt},
      {"H/bad;I=", L'H', std::nullopt},
      {"I=", L'I', std::nullopt},
      {"1=/x", L'1', std::nullopt},
      {"C=/elsewhere", L'C', std::nullopt},  // C stays in the machine root
  };
  for (const auto& c : cases) {
    SetDrives(c.setting);
    const auto folder = platform::DriveFolder(c.letter);
    if (c.letter == L'C') {
      EXPECT_EQ(folder, root_ / "drive_c") << c.setting;
    } else {
      EXPECT_EQ(folder, c.folder) << c.setting;
    }
  }
}

TEST_F(DriveTable, LettersOfPresentFoldersOnly) {
  fs::create_directories(tmp_ / "d");
  SetDrives("D=" + (tmp_ / "d").string() + ";E=" + (tmp_ / "missing").string() + ";Z=" + tmp_.string());
  const uint32_t mask = platform::DriveLetters();
  // Bit n stands for letter 'A'+n, so C is 2, D is 3 and Z is 25; E's folder is missing, so bit 4
  // stays clear.
  EXPECT_EQ(mask, (1u << 2) | (1u << 3) | (1u << 25));
}

TEST_F(DriveTable, DriveOfPathTakesTheLongestPrefix) {
  fs::create_directories(tmp_ / "d" / "inner");
  fs::create_directories(tmp_ / "database");
  // E's folder is given with a trailing slash, which must not keep it from matching.
  SetDrives("D=" + (tmp_ / "d").string() + ";E=" + (tmp_ / "d" / "inner").string() + "/");
  struct Case {
    fs::path path;
    std::optional<wchar_t> letter;
  };
  // "innerx" starts with "inner" but is not inside it, and "database" is not inside "d"; ".." is
  // resolved before matching, so d/inner/../x lies on D.
  const Case cases[] = {
      {tmp_ / "d" / "file.txt", L'D'},
      {tmp_ / "d", L'D'},
      {tmp_ / "d" / "inner" / "x" / "y", L'E'},
      {tmp_ / "d" / "inner", L'E'},
      {tmp_ / "d" / "innerx", L'D'},       // whole components only
      {tmp_ / "database" / "x", std::nullopt},
      {tmp_ / "d" / "inner" / ".." / "x", L'D'},
      {root_ / "drive_c" / "Program Files" / "x", L'C'},
      {"/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::DriveOfPath(c.path), c.letter) << c.path;
}

TEST_F(DriveTable, DriveOfPathFollowsLinks) {
  fs::create_directories(tmp_ / "d");
  fs::create_directory_symlink(tmp_ / "d", tmp_ / "link");
  SetDrives("D=" + (tmp_ / "d").string());
  // The path through the link resolves into D's folder even though its later parts do not exist.
  EXPECT_EQ(platform::DriveOfPath(tmp_ / "link" / "sub" / "file"), L'D');
  // A drive folder that is itself a link is found through either name.
  SetDrives("E=" + (tmp_ / "link").string());
  EXPECT_EQ(platform::DriveOfPath(tmp_ / "d" / "file"), L'E');
  EXPECT_EQ(platform::DriveOfPath(tmp_ / "link" / "file"), L'E');
}

TEST_F(DriveTable, WindowsPathsBecomeNativePaths) {
  SetDrives("D=/mnt/data");
  const fs::path c = root_ / "drive_c";
  struct Case {
    std::wstring windows;
    std::optional<fs::path> native;
  };
  const Case cases[] = {
      {L"C:\\Program Files\\Zorvane\\Mirolan", c / "Program Files" / "Zorvane" / "Mirolan"},
      {L"c:/a//b/./c", c / "a" / "b" / "c"},
      {L"C:\\a\\..\\..\\..\\b", c / "b"},
      {L"C:", c},
      {L"C:\\", c},
      {L"\\\\?\\C:\\x", c / "x"},
      {L"D:\\Mirolan\\Data\\", fs::path("/mnt/data/Mirolan/Data")},
      {L"C:\\\u4E2D\u6587\\\u8DEF \u5F84", c / "\xE4\xB8\xAD\xE6\x96\x87" / "\xE8\xB7\xAF \xE5\xBE\x84"},
      {L"Z:\\x", std::nullopt},
      {L"relative\\x", std::nullopt},
      {L"\\\\server\\share\\x", std::nullopt},
      {L"", std::nullopt},
  };
  for (const auto& k : cases) EXPECT_EQ(platform::NativePathFromWindows(k.windows), k.native) << platform::WideToUtf8(k.windows);
}

TEST_F(DriveTable, NativePathsBecomeWindowsPaths) {
  fs::create_directories(tmp_ / "d");
  SetDrives("D=" + (tmp_ / "d").string());
  const fs::path c = root_ / "drive_c";
  EXPECT_EQ(platform::WindowsPathFromNative(c / "Program Files" / "Zorvane"), L"C:\\Program Files\\Zorvane");
  // The drive folder itself becomes "C:\" with its separator, while deeper paths end without one.
  EXPECT_EQ(platform::WindowsPathFromNative(c), L"C:\\");
  EXPECT_EQ(platform::WindowsPathFromNative(tmp_ / "d" / "x" / "y.txt"), L"D:\\x\\y.txt");
  // A path outside every drive folder has no Windows form.
  EXPECT_EQ(platform::WindowsPathFromNative(tmp_ / "elsewhere"), std::nullopt);
  // A name with a space survives the round trip from native to Windows and back unchanged.
  const auto back = platform::NativePathFromWindows(*platform::WindowsPathFromNative(c / "a b" / "c"));
  EXPECT_EQ(back, c / "a b" / "c");
}

}  // namespace
