// The engine's steps without network against real files, the real archive library (embedded in
// this test program as resource "CUSTOM" 103, as in the installer), archives made by 7zz and
// real setup programs.
#include <sys/stat.h>

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/win32_error.h"
#include "tests/src/impl/impl_test_env.h"
#include "tests/src/impl/test_engine.h"

namespace impl_test {
namespace {

using mirolan::Component;

// Host library copied to the engine's library path when a test skips ReleaseLib; the ReleaseLib
// test compares the written file byte for byte against it.
constexpr const char* kSystemLibrary = "/usr/lib/p7zip/7z.so";
// What the archive layer reports for a file that is no 7z archive at all (S_FALSE).
constexpr int kNotAnArchive = 1;
// An HRESULT made from a Win32 error, as the archive layer reports its own decisions.
constexpr int HresultFromWin32(uint32_t error) {
  // Keeps the low 16 bits of the Win32 code under the 0x8007 prefix, e.g. ERROR_FILE_NOT_FOUND (2)
  // gives 0x80070002, which is negative once cast to int.
  return static_cast<int>(0x80070000u | (error & 0xFFFFu));
}

// A setup program that writes each of its arguments on a line of its own, in brackets, to
// $SETUP_RECORD, and ends with $SETUP_EXIT.
constexpr const char* kSetupScript =
    "#!/bin/sh\n"
    ": > \"$SETUP_RECORD\"\n"
    "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$SETUP_RECORD\"; done\n"
    "exit ${SETUP_EXIT:-0}\n";

// One archive entry: its relative path, its bytes, and the permission bits that are set before
// packing and checked after extraction.
struct PackedFile {
  std::string path;
  std::string content;
  mode_t mode;
};

const std::vector<PackedFile>& StoreFiles() {
  // Built once; the script entry makes the package's Setup.exe the recording program, so a full
  // run can execute it.
  static const std::vector<PackedFile> files = {
      {"Setup.exe", kSetupScript, 0755},
      {"MirolanLauncher.exe", std::string(3000, 'L'), 0755},
      {"Uninstall.exe", std::string(100, 'U'), 0700},
      {"resources/icon/apk.ico", std::string(5000, 'I'), 0644},
      {"readme.txt", "read only\n", 0444},
  };
  return files;
}

// Sets only type and name; every other Component field keeps its default.
Component Comp(ComponentType type, const std::string& name) {
  Component component;
  component.type = type;
  component.name = name;
  return component;
}

class StepsTest : public MachineTest {
 protected:
  // Packs `files` with 7zz into the component folder as "<name>.7z".
  fs::path MakePackage(const std::string& name, const std::vector<PackedFile>& files) {
    // Sources go under dir_/src-<name>, and 7zz runs inside that folder with "*", so archive paths
    // are relative to it, e.g. "resources/icon/apk.ico".
    const fs::path src = dir_ / ("src-" + name);
    for (const PackedFile& f : files) WriteFile(src / f.path, f.content, f.mode);
    const fs::path archive = component_dir_ / (name + ".7z");
    // EXPECT rather than ASSERT: a failed pack is reported, and the test goes on to fail at
    // extraction.
    EXPECT_EQ(RunTool({"7zz", "a", "-t7z", "-bd", archive.string(), "*"}, src), 0);
    return archive;
  }

  // The library as ReleaseLib writes it, without going through the resource.
  void CopyLibrary(const TestEngine& engine) {
    // Creates the parent folders and overwrites any file already there, so it works whether or not
    // the install-resources folder exists yet.
    const fs::path lib = platform::PathFromWide(engine.lib_path());
    fs::create_directories(lib.parent_path());
    fs::copy_file(kSystemLibrary, lib, fs::copy_options::overwrite_existing);
  }

  std::wstring Folder(const std::string& name) {
    // The target folder argument the steps take: component_dir_/<name> as a wide string.
    return platform::WideFromPath(component_dir_ / name);
  }

  // A fresh copy of the run's error record on each call, so it reflects everything recorded up to
  // that point.
  ErrorRecord Error() { return run().error_record(); }
};

// ---- ReleaseLib

TEST_F(StepsTest, ReleaseLib_WritesTheEmbeddedLibraryAs7zaDllInInstallResources) {
  TestEngine engine(config_);
  const fs::path lib = platform::PathFromWide(engine.lib_path());
  EXPECT_EQ(lib.filename(), "7za.dll");
  EXPECT_EQ(lib.parent_path().filename(), "install-resources");
  // Expected layout: <dir_>/tmp/Zorvane/Mirolan/install-resources/7za.dll.
  EXPECT_EQ(lib.parent_path().parent_path(), dir_ / "tmp" / "Zorvane" / "Mirolan");
  // Old content at the target, so the byte comparison shows ReleaseLib overwrites rather than
  // keeping an existing file.
  WriteFile(lib, "an older library");

  ASSERT_TRUE(engine.ReleaseLib());
  EXPECT_EQ(ReadFile(lib), ReadFile(kSystemLibrary));
  EXPECT_TRUE(engine.sleeps.empty());
  EXPECT_EQ(Error().error_code, 0);
}

TEST_F(StepsTest, ReleaseLib_UnwritablePlaceGivesCode8WithTheErrorAndFileName) {
  TestEngine engine(config_);
  const fs::path folder = platform::PathFromWide(engine.lib_path()).parent_path();
  // A file where the folder belongs: no file can be created below it.
  fs::remove_all(folder);
  // With a regular file where the install-resources folder belongs, creating 7za.dll below it has
  // to fail.
  WriteFile(folder, "not a folder");
  // Slot 1 is pre-filled with detail 44 and message "kept", so the checks can show the step writes
  // slot 0 only.
  run().RecordError(0, {0, 44, 0, 0}, {"", "kept", ""});

  EXPECT_FALSE(engine.ReleaseLib());
  const ErrorRecord error = Error();
  EXPECT_EQ(error.error_code, 8);
  // Only non-zero is checked, since the system error code for the failed create is not fixed here.
  EXPECT_NE(error.detail_codes[0], 0);
  // Only the file name is recorded, not the full path.
  EXPECT_EQ(error.error_messages[0], "7za.dll");
  EXPECT_EQ(error.detail_codes[1], 44) << "entries the step does not name stay";
  EXPECT_EQ(error.error_messages[1], "kept");
  EXPECT_TRUE(engine.sleeps.empty());
  // This failure is reported through the record alone; nothing is logged under the ReleaseLib tag.
  EXPECT_TRUE(LogLines("ReleaseLib").empty());
}

// ---- UnzipComponent

TEST_F(StepsTest, UnzipComponent_ExtractsThePackageWithModesIntactAndEmptiesOldFolder) {
  TestEngine engine(config_);
  CopyLibrary(engine);
  MakePackage("store", StoreFiles());
  const fs::path out = component_dir_ / "store";
  // Leftovers (a file, a nested stale folder and a link to /etc) must all be gone after
  // extraction, which shows the output folder is emptied first.
  WriteFile(out / "left-over.txt", "from an earlier run");
  WriteFile(out / "resources" / "stale" / "x.bin", "stale");
  fs::create_symlink("/etc", out / "old-link");

  ASSERT_TRUE(engine.UnzipComponent(Comp(ComponentType::kStore, "store"),
                                    Folder("store")));
  for (const PackedFile& f : StoreFiles()) {
    SCOPED_TRACE(f.path);
    EXPECT_EQ(ReadFile(out / f.path), f.content);
    // Modes come back as packed, including 0444 on readme.txt and 0700 on Uninstall.exe.
    EXPECT_EQ(ModeOf(out / f.path), f.mode);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(out / "left-over.txt")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(out / "resources" / "stale")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(out / "old-link")));
  // If the removal had followed old-link into /etc, this file would be missing.
  EXPECT_TRUE(fs::exists("/etc/passwd")) << "the removal must not follow links";
  EXPECT_EQ(Error().error_code, 0);
  EXPECT_TRUE(LogLines("UnzipComponent").empty());
}

// Damaged packages: every attempt fails, each records 5 with the library's code and logs once.
TEST_F(StepsTest, UnzipComponent_DamagedPackagesFailThreeTimesWithCode5) {
  TestEngine engine(config_);
  CopyLibrary(engine);
  const fs::path good = MakePackage("good", StoreFiles());
  const std::string bytes = ReadFile(good);

  std::string crc = bytes;  // stored data changed: the item's check fails
  {
    const fs::path src = dir_ / "src-stored";
    WriteFile(src / "plain.txt", std::string(20000, 'p'));
    const fs::path stored = component_dir_ / "stored.7z";
    // -mx0 stores the 20000 bytes without compression, so the bit flipped below falls in stored
    // content rather than in compressed data.
    ASSERT_EQ(RunTool({"7zz", "a", "-t7z", "-mx0", "-bd", stored.string(), "*"}, src), 0);
    crc = ReadFile(stored);
    crc[32 + 100] ^= 0x01;
  }
  struct Case {
    std::string name;
    std::string content;
    // Damage to stored content gives a library-chosen code, so this case checks only that it is
    // non-zero.
    std::optional<int> code;  // nullopt: any non-zero code
  };
  const std::vector<Case> cases = {
      {"junk", std::string(4096, 'j'), kNotAnArchive},
      {"empty", "", kNotAnArchive},
      {"truncated", bytes.substr(0, bytes.size() / 2), kNotAnArchive},
      {"crc", crc, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes its bytes as <name>.7z in the component folder and then extracts to the
    // folder of the same name.
    WriteFile(component_dir_ / (c.name + ".7z"), c.content);
    // Clears the record so each case's code and detail come from its own attempts.
    run().RecordError(0);
    Logger::Instance().Close();
    // One log file per case, named after the case, so the line count below sees only that case's
    // attempts.
    Logger::Instance().OpenIn(dir_ / "log", c.name);

    EXPECT_FALSE(engine.UnzipComponent(Comp(ComponentType::kOther, c.name), Folder(c.name)));
    const ErrorRecord error = Error();
    EXPECT_EQ(error.error_code, 5);
    if (c.code) {
      EXPECT_EQ(error.detail_codes[0], *c.code);
    } else {
      EXPECT_NE(error.detail_codes[0], 0);
    }
    Logger::Instance().Close();
    int failures = 0;
    std::ifstream log(dir_ / "log" / (c.name + ".log"));
    // The expected line embeds the detail code that was actually recorded, so log and record have
    // to agree.
    const std::string expected = "] UnzipComponent: extract file fail, error code: " +
                                 std::to_string(error.detail_codes[0]) + ", error message: ";
    for (std::string line; std::getline(log, line);) {
      if (line.find(expected) != std::string::npos) ++failures;
    }
    // Three matching lines show three attempts, each failing the same way.
    EXPECT_EQ(failures, 3);
    EXPECT_FALSE(fs::exists(fs::symlink_status(component_dir_ / c.name)))
        << "a failed attempt's output is removed";
  }
  EXPECT_TRUE(engine.sleeps.empty()) << "attempts follow one another at once";
}

// A package declaring more than the ceiling is refused on every attempt before anything is
// written; the folder left from an earlier run is gone, the rest of the drive as it was.
TEST_F(StepsTest, UnzipComponent_BombOverTheCeilingIsRefusedWithCode5) {
  TestEngine engine(config_);
  CopyLibrary(engine);
  const fs::path src = dir_ / "src-bomb";
  fs::create_directories(src);
  { std::ofstream(src / "zeros.bin"); }
  // Resizing leaves a 64 MiB sparse file that packs to very little; against the 16 MiB ceiling set
  // below it is 4 times too large.
  fs::resize_file(src / "zeros.bin", 64 << 20);  // sparse: cheap to pack, 64 MiB to unpack
  ASSERT_EQ(RunTool({"7zz", "a", "-t7z", "-mx1", "-bd", (component_dir_ / "bomb.7z").string(),
                     "*"}, src),
            0);
  WriteFile(component_dir_ / "bomb" / "left-over.txt", "from an earlier run");
  // Ceiling in MiB, restored when the ScopedEnv goes out of scope at the end of the test.
  const ScopedEnv ceiling("MIROLAN_MAX_EXTRACT_MIB", "16");

  EXPECT_FALSE(engine.UnzipComponent(Comp(ComponentType::kOther, "bomb"), Folder("bomb")));
  EXPECT_EQ(Error().error_code, 5);
  EXPECT_EQ(Error().detail_codes[0], HresultFromWin32(223));  // ERROR_FILE_TOO_LARGE
  // Three attempts, one log line each, as for damaged packages.
  EXPECT_EQ(LogLines("UnzipComponent").size(), 3u);
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(component_dir_)) left.push_back(entry.path());
  // Only the archive is left: the earlier bomb folder was removed and no partial output remains.
  EXPECT_EQ(left, std::vector<fs::path>{component_dir_ / "bomb.7z"});
}

// The default ceiling (64 GiB) lets ordinary packages through; a setting that is no plain
// positive number leaves it in force.
TEST_F(StepsTest, UnzipComponent_CeilingSettingThatIsNoNumberKeepsTheDefault) {
  TestEngine engine(config_);
  CopyLibrary(engine);
  // The package totals about 8 KB (3000 + 100 + 5000 + 10 bytes plus the script), far below the
  // default ceiling.
  MakePackage("store", StoreFiles());
  // Empty, zero, signed, space-led, trailing-junk, non-numeric, and a value too large for 64 bits;
  // extraction has to succeed under each.
  for (const char* setting : {"", "0", "-5", " 5", "+5", "12x", "lots", "99999999999999999999"}) {
    SCOPED_TRACE(setting);
    const ScopedEnv ceiling("MIROLAN_MAX_EXTRACT_MIB", setting);
    EXPECT_TRUE(engine.UnzipComponent(Comp(ComponentType::kStore, "store"), Folder("store")));
  }
  // Every pass succeeded, so nothing was ever recorded.
  EXPECT_EQ(Error().error_code, 0);
}

TEST_F(StepsTest, UnzipComponent_MissingPackageFailsWithCode5) {
  TestEngine engine(config_);
  CopyLibrary(engine);
  EXPECT_FALSE(engine.UnzipComponent(Comp(ComponentType::kOther, "absent"), Folder("absent")));
  EXPECT_EQ(Error().error_code, 5);
  // A missing archive is reported as the HRESULT of ERROR_FILE_NOT_FOUND, i.e. 0x80070002.
  EXPECT_EQ(Error().detail_codes[0], HresultFromWin32(platform::ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(LogLines("UnzipComponent").size(), 3u);
}

TEST_F(StepsTest, UnzipComponent_GarbageLibraryFailsToLoadWithCode5) {
  TestEngine engine(config_);
  // No CopyLibrary: the library path holds only the bytes written next.
  MakePackage("store", StoreFiles());
  // 100000 bytes of 0x7f at the library path, so loading fails before any archive is opened.
  WriteFile(platform::PathFromWide(engine.lib_path()), std::string(100000, '\x7f'));

  EXPECT_FALSE(engine.UnzipComponent(Comp(ComponentType::kOther, "store"), Folder("store")));
  EXPECT_EQ(Error().error_code, 5);
  EXPECT_EQ(Error().detail_codes[0], HresultFromWin32(193));  // not a loadable library
  EXPECT_EQ(LogLines("UnzipComponent").size(), 3u);
}

TEST_F(StepsTest, UnzipComponent_PackageEntriesLeadingOutsideAreRefused) {
  TestEngine engine(config_);
  CopyLibrary(engine);
  const fs::path archive = MakePackage("slip", {{"first.txt", "first", 0644},
                                                {"victim.txt", "evil", 0644}});
  // Renames the entry inside the archive so its stored path climbs two levels above the extraction
  // folder.
  ASSERT_EQ(RunTool({"7zz", "rn", archive.string(), "victim.txt", "../../evil.txt"}), 0);

  EXPECT_FALSE(engine.UnzipComponent(Comp(ComponentType::kOther, "slip"), Folder("slip")));
  EXPECT_EQ(Error().error_code, 5);
  // The archive layer reports the escaping entry as an HRESULT wrapping ERROR_INVALID_NAME.
  EXPECT_EQ(Error().detail_codes[0], HresultFromWin32(platform::ERROR_INVALID_NAME));
  // Neither candidate folder received the file, so nothing was written outside the target.
  EXPECT_FALSE(fs::exists(data_dir_ / "evil.txt"));
  EXPECT_FALSE(fs::exists(component_dir_ / "evil.txt"));
}

// A component name from the back end never steers the package or folder elsewhere.
TEST_F(StepsTest, UnzipComponent_NameThatIsNoPlainFileNameIsRefused) {
  TestEngine engine(config_);
  CopyLibrary(engine);
  // A real package exists, so a refusal below comes from the name check and not from a missing
  // archive.
  MakePackage("inner", StoreFiles());
  fs::create_directories(data_dir_ / "keep");
  // Empty, dot names, parent steps, either slash, and an absolute path; Folder("unused") below
  // shows the folder argument does not rescue a bad name.
  for (const std::string name : {"", ".", "..", "../keep", "a/b", "a\\b", "/tmp/x"}) {
    SCOPED_TRACE(name);
    run().RecordError(0);
    EXPECT_FALSE(engine.UnzipComponent(Comp(ComponentType::kOther, name), Folder("unused")));
    EXPECT_EQ(Error().error_code, 5);
    // Unlike the archive layer's codes, the name refusal records plain ERROR_INVALID_NAME with no
    // HRESULT wrapping.
    EXPECT_EQ(Error().detail_codes[0], static_cast<int>(platform::ERROR_INVALID_NAME));
  }
  // The "../keep" case did not remove or empty the sibling folder.
  EXPECT_TRUE(fs::is_directory(data_dir_ / "keep"));
}

// ---- CheckMainComponentFiles and WaitForFileLanded

TEST_F(StepsTest, CheckMainComponentFiles_StoreWithAllKeyFilesReturnsWithoutSleeping) {
  TestEngine engine(config_);
  const fs::path out = component_dir_ / "store";
  // The files are written directly, without extraction; the check looks only at the folder
  // argument, since the component name is empty.
  for (const PackedFile& f : StoreFiles()) WriteFile(out / f.path, f.content, f.mode);
  EXPECT_TRUE(engine.CheckMainComponentFiles(Comp(ComponentType::kStore, ""), Folder("store")));
  EXPECT_TRUE(engine.sleeps.empty());
}

TEST_F(StepsTest, CheckMainComponentFiles_KeyFileNeverWrittenGivesCode9AfterFiveSleeps) {
  TestEngine engine(config_);
  const fs::path out = component_dir_ / "store";
  WriteFile(out / "MirolanLauncher.exe", "x");
  WriteFile(out / "Uninstall.exe", "x");
  // Detail 7 set beforehand; the file wait records no detail of its own, so 7 survives.
  run().RecordError(0, {7, 0, 0, 0});

  EXPECT_FALSE(engine.CheckMainComponentFiles(Comp(ComponentType::kStore, ""), Folder("store")));
  // Five one-second sleeps before giving up, as the loop below confirms.
  ASSERT_EQ(engine.sleeps.size(), 5u);
  for (const auto& d : engine.sleeps) EXPECT_EQ(d, std::chrono::seconds(1));
  const ErrorRecord error = Error();
  EXPECT_EQ(error.error_code, 9);
  // The record holds the missing file's name only, while the log line below holds its full path.
  EXPECT_EQ(error.error_messages[0], "apk.ico");
  EXPECT_EQ(error.detail_codes[0], 7) << "the file wait names no detail code";
  const std::vector<std::string> lines = LogLines("WaitForFileLanded");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "file not found, " + (out / "resources/icon/apk.ico").string());
}

TEST_F(StepsTest, CheckMainComponentFiles_FirstMissingFileInOrderIsReported) {
  TestEngine engine(config_);
  // Only apk.ico exists, so both exe files are missing; the report names MirolanLauncher.exe, the
  // first in the check order.
  WriteFile(component_dir_ / "store" / "resources/icon/apk.ico", "x");
  EXPECT_FALSE(engine.CheckMainComponentFiles(Comp(ComponentType::kStore, ""), Folder("store")));
  EXPECT_EQ(Error().error_messages[0], "MirolanLauncher.exe");
}

TEST_F(StepsTest, CheckMainComponentFiles_OtherTypesAreNotChecked) {
  TestEngine engine(config_);
  for (const ComponentType type : {ComponentType::kOther, ComponentType::kEngine,
                                   ComponentType::kImage, ComponentType::kHybridCloud}) {
    // None of these four types is checked: each returns true for a folder that does not exist,
    // without sleeping.
    EXPECT_TRUE(engine.CheckMainComponentFiles(Comp(type, ""), Folder("nothing-here")));
  }
  EXPECT_TRUE(engine.sleeps.empty());
  EXPECT_EQ(Error().error_code, 0);
}

TEST_F(StepsTest, WaitForFileLanded_FileAppearingDuringTheWaitEndsIt) {
  TestEngine engine(config_);
  const fs::path late = dir_ / "late.bin";
  // Runs during the n-th recorded sleep; the file appears during the third, and the check after it
  // ends the wait.
  engine.on_sleep = [&](size_t n) {
    if (n == 3) WriteFile(late, "now");
  };
  EXPECT_TRUE(engine.WaitForFileLanded({platform::WideFromPath(late)}));
  EXPECT_EQ(engine.sleeps.size(), 3u);
  EXPECT_EQ(Error().error_code, 0);
}

TEST_F(StepsTest, WaitForFileLanded_LastCheckAfterTheFifthSleepCounts) {
  TestEngine engine(config_);
  const fs::path late = dir_ / "late.bin";
  engine.on_sleep = [&](size_t n) {
    // Appearing during the fifth sleep still counts: one more check follows the last sleep before
    // the wait gives up.
    if (n == 5) WriteFile(late, "just in time");
  };
  EXPECT_TRUE(engine.WaitForFileLanded({platform::WideFromPath(late)}));
  EXPECT_EQ(engine.sleeps.size(), 5u);
}

TEST_F(StepsTest, WaitForFileLanded_WhatCountsAsThere) {
  TestEngine engine(config_);
  fs::create_directories(dir_ / "folder");
  WriteFile(dir_ / "file", "x");
  fs::create_symlink(dir_ / "file", dir_ / "good-link");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling-link");
  struct Case {
    std::vector<std::wstring> paths;
    bool landed;
  };
  const auto w = [&](const char* name) { return platform::WideFromPath(dir_ / name); };
  const std::vector<Case> cases = {
      {{}, true},
      {{w("folder")}, true},
      {{w("file"), w("good-link")}, true},
      {{w("dangling-link")}, false},
      {{w("file"), w("missing")}, false},
      {{w("file") + L"/below-a-file"}, false},
  };
  for (const Case& c : cases) {
    // A new engine per case, so the sleep count belongs to that case alone: 0 when landed, 5 when
    // not.
    TestEngine fresh(config_);
    EXPECT_EQ(fresh.WaitForFileLanded(c.paths), c.landed);
    EXPECT_EQ(fresh.sleeps.size(), c.landed ? 0u : 5u);
  }
}

// ---- ExecuteSetup

class ExecuteSetupTest : public StepsTest {
 protected:
  void SetUp() override {
    StepsTest::SetUp();
    // Every test starts with the recording script as comp/Setup.exe; SETUP_EXIT is left unset, so
    // the script exits 0.
    WriteFile(component_dir_ / "comp" / "Setup.exe", kSetupScript, 0755);
    record_env_.emplace("SETUP_RECORD", (dir_ / "setup-args.txt").string());
  }
  void TearDown() override {
    // Restores SETUP_RECORD before the base TearDown runs, the reverse of the setup order.
    record_env_.reset();
    StepsTest::TearDown();
  }
  std::vector<std::string> SetupArgs() {
    // One bracketed argument per line, so "[]" is an empty argument that follows each switch.
    std::vector<std::string> args;
    std::ifstream in(dir_ / "setup-args.txt");
    for (std::string line; std::getline(in, line);) args.push_back(line);
    return args;
  }
  std::optional<ScopedEnv> record_env_;
};

TEST_F(ExecuteSetupTest, ExecuteSetup_SwitchesFollowTheLinkChoices) {
  struct Case {
    int desktop_link;
    bool start_menu_link;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {1, true, {}},
      {0, true, {"[--no-create-desktop-link]", "[]"}},
      {1, false, {"[--no-create-start-menu-link]", "[]"}},
      {0, false,
       {"[--no-create-desktop-link]", "[]", "[--no-create-start-menu-link]", "[]"}},
      {2, true, {}},  // only 0 asks for no desktop link
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.desktop_link << " " << c.start_menu_link);
    config_.create_desktop_link_ = c.desktop_link;
    config_.create_start_menu_link_ = c.start_menu_link;
    // Removes the previous case's record, so the existence check shows that this case's run wrote
    // it.
    fs::remove(dir_ / "setup-args.txt");
    TestEngine engine(config_);
    EXPECT_TRUE(engine.ExecuteSetup(Folder("comp")));
    EXPECT_TRUE(fs::exists(dir_ / "setup-args.txt")) << "the setup program did not run";
    EXPECT_EQ(SetupArgs(), c.args);
  }
  EXPECT_EQ(Error().error_code, 0);
}

TEST_F(ExecuteSetupTest, ExecuteSetup_ExitCodeOneGivesCode3WithDetail1) {
  // The script ends with status 1, which becomes error code 3 with detail 1.
  ScopedEnv exit_code("SETUP_EXIT", "1");
  config_.create_desktop_link_ = 0;
  config_.create_start_menu_link_ = false;
  TestEngine engine(config_);
  EXPECT_FALSE(engine.ExecuteSetup(Folder("comp")));
  EXPECT_EQ(Error().error_code, 3);
  EXPECT_EQ(Error().detail_codes[0], 1);
  // The arguments were still passed before the failing exit.
  EXPECT_EQ(SetupArgs(), (std::vector<std::string>{"[--no-create-desktop-link]", "[]",
                                                   "[--no-create-start-menu-link]", "[]"}));
  // The Part's line, then what the setup program returned.
  const std::string program = (component_dir_ / "comp" / "Setup.exe").string();
  EXPECT_EQ(LogLines("ExecuteSetup"),
            (std::vector<std::string>{
                "execute setup fail",
                "setup program " + program +
                    " returned 1: its exit status, or the error that kept it from starting (2 "
                    "not found, 5 access denied, 193 not a program)"}));
}

TEST_F(ExecuteSetupTest, ExecuteSetup_ProgramThatCannotStartGivesCode3WithTheStartError) {
  TestEngine engine(config_);
  // No Setup.exe exists under this folder, so the program cannot start at all.
  EXPECT_FALSE(engine.ExecuteSetup(Folder("no-such-component")));
  EXPECT_EQ(Error().error_code, 3);
  // The start error (file not found) becomes the detail code, not an exit status.
  EXPECT_EQ(Error().detail_codes[0], static_cast<int>(platform::ERROR_FILE_NOT_FOUND));
  // Said as a start that failed, with the system's reason, not as an exit status.
  const std::string program = (component_dir_ / "no-such-component" / "Setup.exe").string();
  EXPECT_EQ(LogLines("ExecuteSetup"),
            (std::vector<std::string>{"execute setup fail",
                                      "setup program " + program +
                                          " could not start, error 2: No such file or directory"}));
}

// ---- The whole road of one package: library, extraction, key files, setup.

TEST_F(ExecuteSetupTest, ReleasedLibraryExtractsAStorePackageWhoseSetupRuns) {
  TestEngine engine(config_);
  MakePackage("store", StoreFiles());
  // The real ReleaseLib is used, not CopyLibrary, so the embedded library is what extracts the
  // package.
  ASSERT_TRUE(engine.ReleaseLib());
  const Component store = Comp(ComponentType::kStore, "store");
  ASSERT_TRUE(engine.UnzipComponent(store, Folder("store")));
  // All key files come from the package, so the check passes without a sleep.
  ASSERT_TRUE(engine.CheckMainComponentFiles(store, Folder("store")));
  // The extracted Setup.exe is the recording script, so the record file shows it actually ran.
  ASSERT_TRUE(engine.ExecuteSetup(Folder("store")));
  EXPECT_TRUE(fs::exists(dir_ / "setup-args.txt"));
  EXPECT_TRUE(engine.sleeps.empty());
  EXPECT_EQ(Error().error_code, 0);
}

}  // namespace
}  // namespace impl_test
