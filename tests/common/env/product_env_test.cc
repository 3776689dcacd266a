/*
 * Tests ProductEnv against a fresh machine root under a temporary folder, with TMPDIR pointed
 * inside it, so the registry store, drive C: and temp folders each test sees start empty. The
 * tests cover the key and folder names it derives and the folders it makes when asked. They check
 * how planted links or foreign folders are avoided, how version folders are formed, and the
 * installed and install-in-progress checks. They also check which registry scope and value kind
 * each number or text is read from and written to.
 */
#include "common/env/product_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/env/registry_number.h"
#include "common/utils/registry.h"
#include "platform/base/wide.h"
#include "platform/registry/registry.h"
#include "tests/support/test_util/scoped_machine_root.h"
#include "tests/support/test_util/temp_dir.h"
#include "tests/support/test_util/victim.h"

namespace fs = std::filesystem;
using platform::HKEY_CURRENT_USER;
using platform::HKEY_LOCAL_MACHINE;

namespace {

// The product's key, under which these tests write machine and user values alike.
constexpr wchar_t kProductKey[] = L"SOFTWARE\\Zorvane\\Mirolan";

// Turns the wide paths ProductEnv returns into filesystem paths, so they compare with paths built
// from root_.
fs::path P(const std::wstring& wide) { return platform::PathFromWide(wide); }

// A fresh machine root (registry store, drive C:, known folders, temp) for each test.
class ProductEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmpdir = std::getenv("TMPDIR");
    // TMPDIR is saved here and restored by TearDown, since SetUp points it into the machine root.
    saved_tmpdir_ = tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
    ASSERT_FALSE(temp_.path().empty()) << temp_.error();
    root_ = temp_.path();
    // The scoped machine root holds for the whole test; TearDown resets it before the folder is
    // removed.
    machine_root_.emplace(root_);
    fs::create_directories(root_ / "tmp");
    setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    // Cleared so the drive_c paths these tests expect do not depend on the caller's environment.
    unsetenv("MIROLAN_DRIVES");
    env_.Init(L"Mirolan");
    // The process-wide instance is initialised against the same root as env_.
    ProductEnv::Instance().Init(L"Mirolan");
  }
  void TearDown() override {
    machine_root_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
    // TMPDIR goes back to its saved value, or is unset if there was none.
    if (saved_tmpdir_) setenv("TMPDIR", saved_tmpdir_->c_str(), 1); else unsetenv("TMPDIR");
  }

  fs::path DriveC() const { return root_ / "drive_c"; }

  // Writes a REG_DWORD on purpose, because the tests below show ProductEnv counts numbers only
  // when they are REG_QWORD. An ASSERT here ends only this helper, not the calling test.
  static void SetDword(platform::HKEY root, const wchar_t* key, const wchar_t* name,
                       uint32_t value) {
    utils::ScopedHKey handle;
    ASSERT_EQ(platform::RegCreateKeyExW(root, key, 0, platform::REG_OPTION_NON_VOLATILE,
                                        platform::KEY_WRITE, handle.receive(), nullptr),
              0);
    platform::RegSetValueExW(handle.get(), name, 0, platform::REG_DWORD,
                             reinterpret_cast<const platform::BYTE*>(&value), sizeof value);
  }

  std::optional<std::string> saved_tmpdir_;
  test_support::TempDir temp_{"product_env"};  // removed last
  fs::path root_;
  std::optional<test_support::ScopedMachineRoot> machine_root_;
  // The fixture is built anew for each test, so values cached by earlier tests cannot leak in.
  ProductEnv env_;
};

// With nothing in the registry, every number and version falls back to its default, for each
// component type up to kComponentTypeCount.
TEST_F(ProductEnvTest, DefaultsWithEmptyRegistry) {
  EXPECT_EQ(env_.Version(), L"1.0.0.0");
  EXPECT_EQ(env_.ChannelId(), 2000);
  EXPECT_EQ(env_.ClientType(), -1);
  EXPECT_EQ(env_.ExperimentId(), "");
  EXPECT_EQ(env_.L36(), "");
  EXPECT_FALSE(env_.IsInstalled());
  EXPECT_FALSE(env_.IsApiDebugMode());
  EXPECT_EQ(GetStoreSwitch(), 1);
  for (int type = 0; type < kComponentTypeCount; ++type)
    EXPECT_EQ(env_.ComponentVersion(type), L"1.0.0.0") << type;
}

TEST_F(ProductEnvTest, KeysOfEveryComponentType) {
  const std::wstring product = kProductKey;
  EXPECT_EQ(env_.RegistryKey(0), product);
  EXPECT_EQ(env_.RegistryKey(1), product + L"\\Mirolan");
  // Type 2 alone lives outside the product key, directly under SOFTWARE; the others are subkeys of
  // it, and type 0 is the key itself.
  EXPECT_EQ(env_.RegistryKey(2), L"SOFTWARE\\MirolanBox");
  EXPECT_EQ(env_.RegistryKey(3), product + L"\\Image");
  EXPECT_EQ(env_.RegistryKey(4), product + L"\\QlvnRuntime");
  EXPECT_EQ(env_.RegistryKey(5), product + L"\\RxGamer");
  EXPECT_EQ(env_.RegistryKey(6), product + L"\\ZRApplet");
  EXPECT_EQ(env_.RegistryKey(7), product + L"\\HybridCloudRuntime");
  EXPECT_EQ(env_.EnvKey(), product + L"\\Env");
  EXPECT_EQ(env_.StoreSettingsKey(), product + L"\\Settings\\MirolanStore");
}

// Types outside 0..7 and temp indexes outside 0..5 give empty paths, while ComponentVersion still
// falls back to the default version.
TEST_F(ProductEnvTest, OutOfRangeTypesTouchNoTable) {
  for (int type : {-1, 8, 1000, INT32_MIN}) {
    EXPECT_EQ(env_.RegistryKey(type), L"") << type;
    EXPECT_EQ(env_.ComponentFolder(type), L"") << type;
    EXPECT_EQ(env_.ComponentInstallDir(type), L"") << type;
    EXPECT_EQ(env_.ComponentVersion(type), L"1.0.0.0") << type;
  }
  for (int index : {-1, 6, 99}) EXPECT_EQ(env_.TempDir(index), L"") << index;
}

// Asking for a path also makes its folder, which is why each is_directory check passes on an empty
// root.
TEST_F(ProductEnvTest, FoldersAreMadeWhereTheProductLives) {
  const fs::path program = DriveC() / "Program Files" / "Zorvane" / "Mirolan";
  EXPECT_EQ(P(env_.InstallPath()), program);
  EXPECT_TRUE(fs::is_directory(program));
  EXPECT_EQ(P(env_.DataPath()), DriveC() / "MirolanData");
  EXPECT_TRUE(fs::is_directory(DriveC() / "MirolanData"));
  EXPECT_EQ(P(env_.DataAppDir()), DriveC() / "MirolanData" / "app");
  EXPECT_TRUE(fs::is_directory(DriveC() / "MirolanData" / "app"));

  const std::pair<int, const char*> folders[] = {{0, "Data"},        {1, "Application"},
                                                  {3, "Image"},       {4, "QlvnRuntime"},
                                                  {5, "RXGamer"},     {6, "ZRApplet"},
                                                  {7, "VexLaunch"}};
  for (const auto& [type, name] : folders) {
    EXPECT_EQ(P(env_.ComponentFolder(type)), program / name) << type;
    EXPECT_TRUE(fs::is_directory(program / name)) << type;
  }
  // Type 2 is left out of the table above because its folder sits beside the product's program
  // folder, not inside it.
  EXPECT_EQ(P(env_.ComponentFolder(2)), DriveC() / "Program Files" / "MirolanBox");

  const fs::path db = P(env_.DbDir());
  EXPECT_EQ(db.filename(), "db");
  EXPECT_EQ(db.parent_path().filename(), "Mirolan");
  // The database folder lies in the user's roaming profile, three levels down: vendor, product,
  // then db.
  EXPECT_EQ(db.parent_path().parent_path().filename(), "Zorvane");
  EXPECT_EQ(db.parent_path().parent_path().parent_path().filename(), "Roaming");
  EXPECT_TRUE(fs::is_directory(db));
}

TEST_F(ProductEnvTest, TempFoldersUseTheFixedWords) {
  ProductEnv other;
  // Initialised with another name, the temp folder names stay the same, so they do not follow the
  // name given to Init.
  other.Init(L"Elsewhere");
  const fs::path base = root_ / "tmp" / "Zorvane";
  EXPECT_EQ(P(other.TempRoot()), base);
  const std::pair<int, fs::path> subfolders[] = {
      {0, base / "Mirolan"},
      {1, base / "Mirolan" / "resources" / "tips"},
      {2, base / "Mirolan" / "install-resources"},
      {3, base / "Mirolan" / "mode-maps"},
      {4, base / "Mirolan" / "cache"},
      {5, base / "Mirolan" / "boot-animation"}};
  for (const auto& [index, path] : subfolders) {
    EXPECT_EQ(P(other.TempDir(index)), path) << index;
    EXPECT_TRUE(fs::is_directory(path)) << index;
  }
}

TEST_F(ProductEnvTest, TempFoldersArePrivate) {
  const fs::path base = root_ / "tmp" / "Zorvane";
  ASSERT_EQ(P(env_.TempDir(2)), base / "Mirolan" / "install-resources");
  // lstat is used so a link at either folder is seen as a link, not as its target; each must be a
  // directory owned by the effective user with mode exactly 0700.
  for (const fs::path& folder : {base, base / "Mirolan"}) {
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
    EXPECT_EQ(st.st_uid, ::geteuid()) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
  }
}

// A link or another user's folder at "Zorvane" or "Mirolan" is never used, nor changed: a
// fresh private sibling of "Zorvane" takes its place, for the log and the resources alike.
TEST_F(ProductEnvTest, PlantedTempFoldersAreNotUsed) {
  const fs::path tmp = root_ / "tmp";
  // The fallback folder is the vendor folder's name followed by the effective user id and a
  // counter: for uid 1000 it is "<vendor>-1000-1".
  const fs::path sibling = tmp / ("Zorvane-" + std::to_string(::geteuid()) + "-1");
  using Plant = test_support::Victim::Plant;
  const test_support::PlantCase cases[] = {
      {"Zorvane is a link", tmp / "Zorvane", Plant::kLink},
      {"Zorvane is another user's", tmp / "Zorvane", Plant::kForeignFolder},
      {"Mirolan is a link", tmp / "Zorvane" / "Mirolan", Plant::kLink},
      {"Mirolan is another user's", tmp / "Zorvane" / "Mirolan", Plant::kForeignFolder},
  };
  // Holds the last case this system could not plant; the other cases still run, and the test then
  // ends as skipped rather than passing.
  std::optional<std::string> not_planted;
  for (const test_support::PlantCase& c : cases) {
    if (const auto why = test_support::Victim::CannotPlant(c.plant)) {
      not_planted = std::string(c.what) + ": " + *why;
      continue;
    }
    // The planted link points into outside, and Victim checks afterwards that nothing there was
    // created or changed.
    fs::create_directories(root_ / "outside");
    const test_support::Victim victim(root_ / "outside");
    victim.PlantAt(c.place, c.plant);
    EXPECT_EQ(P(env_.TempRoot()), sibling) << c.what;
    EXPECT_EQ(P(env_.TempDir(2)), sibling / "Mirolan" / "install-resources") << c.what;
    EXPECT_EQ(P(env_.TempDir(0)), sibling / "Mirolan") << c.what;
    EXPECT_TRUE(victim.Untouched()) << c.what;
    EXPECT_TRUE(test_support::Victim::StillPlanted(c.place, c.plant)) << c.what;
    // Each case removes its plant and the fallback, so the next case starts from an empty temp
    // folder.
    fs::remove_all(tmp / "Zorvane");
    fs::remove_all(sibling);
    fs::remove_all(root_ / "outside");
  }
  if (not_planted) GTEST_SKIP() << *not_planted;
}

// A link at "db" or at a folder above it in the user's profile is never followed to make the
// database folder: nothing appears at the link's target and the link stays. A folder of
// another user is used as it is (the store's user shares it).
TEST_F(ProductEnvTest, PlantedDatabaseFoldersAreNotFollowed) {
  // The vendor folder in the profile, two levels above the database folder.
  const fs::path zorvane = P(env_.DbDir()).parent_path().parent_path();
  using Plant = test_support::Victim::Plant;
  const test_support::PlantCase cases[] = {
      {"db is a link", zorvane / "Mirolan" / "db", Plant::kLink},
      {"Mirolan is a link", zorvane / "Mirolan", Plant::kLink},
      {"Zorvane is a link", zorvane, Plant::kLink},
      {"db is another user's", zorvane / "Mirolan" / "db", Plant::kForeignFolder},
  };
  std::optional<std::string> not_planted;
  for (const test_support::PlantCase& c : cases) {
    if (const auto why = test_support::Victim::CannotPlant(c.plant)) {
      not_planted = std::string(c.what) + ": " + *why;
      continue;
    }
    // The earlier DbDir call already made the folders, so they are removed before the plant goes
    // in their place.
    fs::remove_all(zorvane);
    fs::create_directories(root_ / "outside");
    const test_support::Victim victim(root_ / "outside");
    victim.PlantAt(c.place, c.plant);
    // DbDir still reports the usual path even with the plant there.
    EXPECT_EQ(P(env_.DbDir()), zorvane / "Mirolan" / "db") << c.what;
    EXPECT_TRUE(victim.Untouched()) << c.what;
    EXPECT_TRUE(test_support::Victim::StillPlanted(c.place, c.plant)) << c.what;
    fs::remove_all(root_ / "outside");
  }
  if (not_planted) GTEST_SKIP() << *not_planted;
}

TEST_F(ProductEnvTest, RegistryPathsWinOverDefaults) {
  const fs::path elsewhere = root_ / "elsewhere";
  // Machine-scope InstallPath and data-path values replace the defaults, and the folders derived
  // from them, such as the data app folder and component 3, follow along.
  ASSERT_TRUE(utils::WriteRegString(HKEY_LOCAL_MACHINE, kProductKey, L"InstallPath",
                                    platform::WideFromPath(elsewhere / "prog")));
  ASSERT_TRUE(utils::WriteRegString(HKEY_LOCAL_MACHINE, kProductKey, L"MirolanData",
                                    platform::WideFromPath(elsewhere / "data")));
  EXPECT_EQ(P(env_.InstallPath()), elsewhere / "prog");
  EXPECT_EQ(P(env_.DataPath()), elsewhere / "data");
  EXPECT_EQ(P(env_.DataAppDir()), elsewhere / "data" / "app");
  EXPECT_EQ(P(env_.ComponentFolder(3)), elsewhere / "prog" / "Image");
  // The engine's folder stays in the program-files folder.
  EXPECT_EQ(P(env_.ComponentFolder(2)), DriveC() / "Program Files" / "MirolanBox");
}

TEST_F(ProductEnvTest, ComponentInstallDirLevels) {
  ASSERT_TRUE(utils::WriteRegString(HKEY_LOCAL_MACHINE, env_.RegistryKey(1), L"Version",
                                    L"5.2.0.1"));
  const fs::path program = DriveC() / "Program Files" / "Zorvane" / "Mirolan";
  // Type 0 has no install folder. Types 1 and 4 add a version folder, 1 from the registry and 4
  // from the default, while types 3 and 7 use their component folder as it is.
  EXPECT_EQ(env_.ComponentInstallDir(0), L"");
  EXPECT_EQ(P(env_.ComponentInstallDir(1)), program / "Application" / "5.2.0.1");
  EXPECT_TRUE(fs::is_directory(program / "Application" / "5.2.0.1"));
  EXPECT_EQ(P(env_.ComponentInstallDir(4)), program / "QlvnRuntime" / "1.0.0.0");
  EXPECT_EQ(P(env_.ComponentInstallDir(3)), program / "Image");
  EXPECT_EQ(P(env_.ComponentInstallDir(2)), DriveC() / "Program Files" / "MirolanBox");
  EXPECT_EQ(P(env_.ComponentInstallDir(7)), program / "VexLaunch");
}

TEST_F(ProductEnvTest, VersionThatIsNotAFolderNameGivesNoFolder) {
  // Each version that is not a single folder name is refused: parent and current folder marks,
  // relative and absolute paths, a drive-relative name and the empty string.
  for (const wchar_t* version :
       {L"..", L".", L"..\\..\\..\\escape", L"../../escape", L"/abs", L"C:x", L""}) {
    ASSERT_TRUE(utils::WriteRegString(HKEY_LOCAL_MACHINE, env_.RegistryKey(1), L"Version",
                                      version));
    EXPECT_EQ(env_.ComponentInstallDir(1), L"") << platform::WideToUtf8(version);
  }
  // The relative versions made nothing outside the program folder.
  EXPECT_FALSE(fs::exists(DriveC() / "Program Files" / "escape"));
  // With no install folder, the product cannot count as installed.
  EXPECT_FALSE(env_.IsInstalled());
}

TEST_F(ProductEnvTest, InstalledNeedsVersionAndBothPrograms) {
  ASSERT_TRUE(utils::WriteRegString(HKEY_LOCAL_MACHINE, env_.RegistryKey(1), L"Version",
                                    L"5.2.0.1"));
  const fs::path dir = DriveC() / "Program Files" / "Zorvane" / "Mirolan" / "Application" /
                       "5.2.0.1";
  // The version folder alone is not enough; both executables must be in it.
  EXPECT_FALSE(env_.IsInstalled());
  EXPECT_TRUE(fs::is_directory(dir));  // asking made the version folder
  // Each temporary ofstream writes one byte and closes at the end of its statement, so the file
  // exists for the next check.
  std::ofstream(dir / "MirolanStore.exe") << "x";
  EXPECT_FALSE(env_.IsInstalled());
  std::ofstream(dir / "Mirolan.exe") << "x";
  EXPECT_TRUE(env_.IsInstalled());
  // The default version means "not registered", whatever is on disk.
  ASSERT_TRUE(utils::WriteRegString(HKEY_LOCAL_MACHINE, env_.RegistryKey(1), L"Version",
                                    L"1.0.0.0"));
  EXPECT_FALSE(env_.IsInstalled());
}

TEST_F(ProductEnvTest, InstallInProgressMarkHidesAnInstalledProduct) {
  ASSERT_TRUE(utils::WriteRegString(HKEY_LOCAL_MACHINE, env_.RegistryKey(1), L"Version",
                                    L"5.2.0.1"));
  const fs::path dir = platform::PathFromWide(env_.ComponentInstallDir(1));
  std::ofstream(dir / "MirolanStore.exe") << "x";
  std::ofstream(dir / "Mirolan.exe") << "x";
  ASSERT_TRUE(env_.IsInstalled());
  EXPECT_FALSE(env_.IsInstallInProgress());

  // SetInstallInProgress stores the mark as QWORD 1 under the product key.
  ASSERT_TRUE(env_.SetInstallInProgress());
  EXPECT_TRUE(env_.IsInstallInProgress());
  EXPECT_FALSE(env_.IsInstalled());
  EXPECT_EQ(env::ReadRegQword(HKEY_LOCAL_MACHINE, kProductKey, L"InstallInProgress"), 1u);
  // Whatever number a mark holds, it stands.
  ASSERT_TRUE(utils::WriteRegQword(HKEY_LOCAL_MACHINE, kProductKey, L"InstallInProgress", 0));
  EXPECT_FALSE(env_.IsInstalled());

  ASSERT_TRUE(env_.ClearInstallInProgress());
  EXPECT_FALSE(env_.IsInstallInProgress());
  EXPECT_TRUE(env_.IsInstalled());
  EXPECT_TRUE(env_.ClearInstallInProgress()) << "clearing what is gone succeeds";

  // A mark the registry refuses to clear keeps the product not installed.
  ASSERT_TRUE(env_.SetInstallInProgress());
  // Writes under the product key are refused until turned off again, so the clear fails and the
  // mark stays.
  ASSERT_EQ(platform::RegDenyWrites(HKEY_LOCAL_MACHINE, kProductKey, true), 0);
  EXPECT_FALSE(env_.ClearInstallInProgress());
  ASSERT_EQ(platform::RegDenyWrites(HKEY_LOCAL_MACHINE, kProductKey, false), 0);
  EXPECT_FALSE(env_.IsInstalled());
}

TEST_F(ProductEnvTest, NumbersAreQwordOnlyLow32BitsSigned) {
  // A REG_DWORD channel is ignored, so the default 2000 comes back.
  SetDword(HKEY_LOCAL_MACHINE, kProductKey, L"ChannelId", 4100);
  EXPECT_EQ(env_.ChannelId(), 2000);
  EXPECT_TRUE(env_.SetChannelId(4000));  // a REG_DWORD is no stored channel
  EXPECT_EQ(env::ReadRegQword(HKEY_LOCAL_MACHINE, kProductKey, L"ChannelId"), uint64_t{4000});
  EXPECT_EQ(env_.ChannelId(), 4000);

  // Only the low 32 bits count, read as signed: 0x100000005 gives 5 and 0xFFFFFFFF gives -1.
  ASSERT_TRUE(utils::WriteRegQword(HKEY_LOCAL_MACHINE, kProductKey, L"ChannelId",
                                   0x100000005ull));
  EXPECT_EQ(env_.ChannelId(), 5);
  ASSERT_TRUE(utils::WriteRegQword(HKEY_LOCAL_MACHINE, kProductKey, L"ChannelId", 0xFFFFFFFFull));
  EXPECT_EQ(env_.ChannelId(), -1);
}

TEST_F(ProductEnvTest, FirstStoredChannelStays) {
  ASSERT_TRUE(utils::WriteRegQword(HKEY_LOCAL_MACHINE, kProductKey, L"ChannelId", 3000));
  // SetChannelId keeps an existing non-zero channel and still returns true.
  EXPECT_TRUE(env_.SetChannelId(4000));
  EXPECT_EQ(env_.ChannelId(), 3000);
  // A stored zero is no channel: it is replaced.
  ASSERT_TRUE(utils::WriteRegQword(HKEY_LOCAL_MACHINE, kProductKey, L"ChannelId", 0));
  EXPECT_TRUE(env_.SetChannelId(4000));
  EXPECT_EQ(env_.ChannelId(), 4000);
}

TEST_F(ProductEnvTest, SetChannelIdReportsAFailedWrite) {
  // With writes refused, the failure is reported and the default stays.
  platform::RegDenyWrites(HKEY_LOCAL_MACHINE, kProductKey, true);
  EXPECT_FALSE(env_.SetChannelId(4000));
  EXPECT_EQ(env_.ChannelId(), 2000);
}

TEST_F(ProductEnvTest, ClientTypeUserScopeFirst) {
  struct Case {
    std::optional<int64_t> user;
    std::optional<int64_t> machine;
    int expected;
  };
  // User scope wins. A user value of -1 counts as unset and falls through to machine scope, and
  // with neither value the result is -1.
  const Case cases[] = {{3, 5, 3}, {-1, 5, 5}, {std::nullopt, 5, 5}, {2, std::nullopt, 2},
                        {std::nullopt, std::nullopt, -1}};
  for (const Case& c : cases) {
    // Both scopes are cleared so each case sees only its own values.
    utils::DeleteRegTree(kProductKey);
    platform::RegDeleteTreeW(HKEY_CURRENT_USER, kProductKey);
    if (c.user) utils::WriteRegQword(HKEY_CURRENT_USER, kProductKey, L"ClientType", *c.user);
    if (c.machine)
      utils::WriteRegQword(HKEY_LOCAL_MACHINE, kProductKey, L"ClientType", *c.machine);
    EXPECT_EQ(env_.ClientType(), c.expected);
  }
}

TEST_F(ProductEnvTest, SetClientTypeMachineThenUser) {
  EXPECT_TRUE(env_.SetClientType(-1));
  // -1 is stored as the all-ones QWORD, in both scopes.
  EXPECT_EQ(env::ReadRegQword(HKEY_LOCAL_MACHINE, kProductKey, L"ClientType"),
            0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(env::ReadRegQword(HKEY_CURRENT_USER, kProductKey, L"ClientType"),
            0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(env_.ClientType(), -1);

  platform::RegDeleteTreeW(HKEY_CURRENT_USER, kProductKey);
  // Machine scope is written first: when it is refused, the user value is not written either.
  platform::RegDenyWrites(HKEY_LOCAL_MACHINE, kProductKey, true);
  EXPECT_FALSE(env_.SetClientType(4));
  EXPECT_FALSE(env::ReadRegQword(HKEY_CURRENT_USER, kProductKey, L"ClientType"));
  platform::RegDenyWrites(HKEY_LOCAL_MACHINE, kProductKey, false);

  platform::RegDenyWrites(HKEY_CURRENT_USER, kProductKey, true);
  // When only the user write is refused, the machine value 4 is already stored, yet the call
  // reports failure.
  EXPECT_FALSE(env_.SetClientType(4));
  EXPECT_EQ(env::ReadRegQword(HKEY_LOCAL_MACHINE, kProductKey, L"ClientType"), uint64_t{4});
}

TEST_F(ProductEnvTest, ApiDebugModeEitherScope) {
  struct Case {
    std::optional<uint64_t> user;
    std::optional<uint64_t> machine;
    bool expected;
  };
  // A value of 1 in either scope turns the mode on; 0 and 2 do not.
  const Case cases[] = {{0, 1, true},  {1, 0, true},   {1, std::nullopt, true},
                        {2, 2, false}, {0, 0, false},  {std::nullopt, 1, true}};
  for (const Case& c : cases) {
    utils::DeleteRegTree(kProductKey);
    platform::RegDeleteTreeW(HKEY_CURRENT_USER, kProductKey);
    if (c.user) utils::WriteRegQword(HKEY_CURRENT_USER, kProductKey, L"api_debug_mode", *c.user);
    if (c.machine)
      utils::WriteRegQword(HKEY_LOCAL_MACHINE, kProductKey, L"api_debug_mode", *c.machine);
    EXPECT_EQ(env_.IsApiDebugMode(), c.expected);
  }
  utils::DeleteRegTree(kProductKey);
  // A REG_DWORD 1 does not count.
  SetDword(HKEY_LOCAL_MACHINE, kProductKey, L"api_debug_mode", 1);
  EXPECT_FALSE(env_.IsApiDebugMode());
}

TEST_F(ProductEnvTest, TextFacts) {
  ASSERT_TRUE(utils::WriteRegString(HKEY_LOCAL_MACHINE, kProductKey, L"Version", L"9.1.0.0"));
  ASSERT_TRUE(utils::WriteRegString(HKEY_LOCAL_MACHINE, kProductKey, L"ExperimentId", L"实验-7"));
  ASSERT_TRUE(utils::WriteRegString(HKEY_LOCAL_MACHINE, env_.RegistryKey(4), L"Version",
                                    L"2.2.2.2"));
  EXPECT_EQ(env_.Version(), L"9.1.0.0");
  // The wide registry text comes back as UTF-8.
  EXPECT_EQ(env_.ExperimentId(), "实验-7");
  EXPECT_EQ(env_.ComponentVersion(4), L"2.2.2.2");
  // Component 1 has no Version value here, so it reports the default.
  EXPECT_EQ(env_.ComponentVersion(1), L"1.0.0.0");
}

TEST_F(ProductEnvTest, DeviceIdWrittenBothScopesReadMachineFirst) {
  // SetL36 writes the value to user scope as well as machine scope.
  EXPECT_TRUE(env_.SetL36("0123456789abcdef0123456789abcdef0123"));
  EXPECT_EQ(utils::ReadRegString(HKEY_CURRENT_USER, kProductKey, L"L36", L"-"),
            L"0123456789abcdef0123456789abcdef0123");
  EXPECT_EQ(env_.L36(), "0123456789abcdef0123456789abcdef0123");

  ProductEnv fresh;
  fresh.Init(L"Mirolan");
  // Only machine scope is deleted here, so the fresh instance finds the value in user scope.
  utils::DeleteRegTree(kProductKey);
  EXPECT_EQ(fresh.L36(), "0123456789abcdef0123456789abcdef0123");  // from HKCU
  // Once known it is kept, whatever the registry says later.
  platform::RegDeleteTreeW(HKEY_CURRENT_USER, kProductKey);
  EXPECT_EQ(fresh.L36(), "0123456789abcdef0123456789abcdef0123");
}

TEST_F(ProductEnvTest, DeviceIdNotWrittenToUserWhenMachineFails) {
  platform::RegDenyWrites(HKEY_LOCAL_MACHINE, kProductKey, true);
  EXPECT_FALSE(env_.SetL36("abc"));
  // The user value is not written when the machine write fails; "-" is the read's fallback for a
  // missing value.
  EXPECT_EQ(utils::ReadRegString(HKEY_CURRENT_USER, kProductKey, L"L36", L"-"), L"-");
  EXPECT_EQ(env_.L36(), "");
}

TEST_F(ProductEnvTest, StoreSwitchFromUserSettingsOnly) {
  // Only a user-scope QWORD under the store settings key changes the switch; a machine value or a
  // user DWORD leaves the default 1.
  const std::wstring settings = std::wstring(kProductKey) + L"\\Settings\\MirolanStore";
  utils::WriteRegQword(HKEY_LOCAL_MACHINE, settings, L"PreDownloadSwitch", 0);
  EXPECT_EQ(GetStoreSwitch(), 1);
  SetDword(HKEY_CURRENT_USER, settings.c_str(), L"PreDownloadSwitch", 0);
  EXPECT_EQ(GetStoreSwitch(), 1);
  utils::WriteRegQword(HKEY_CURRENT_USER, settings, L"PreDownloadSwitch", 0);
  EXPECT_EQ(GetStoreSwitch(), 0);
}

}  // namespace
