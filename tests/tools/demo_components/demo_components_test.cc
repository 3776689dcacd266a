// The demo components: each archive unpacked with 7zz holds its Setup.exe and what the engine
// waits for, and Setup.exe, run the way the engine runs it, installs its component into a fresh
// machine root (version in the registry, files where the product looks for them, shortcuts
// unless switched off). A manifest that names a path outside the package is refused.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/env/product_env.h"
#include "common/utils/registry.h"
#include "common/utils/system.h"
#include "platform/base/wide.h"
#include "tests/support/test_util/scoped_machine_root.h"
#include "tests/support/test_util/temp_dir.h"

// `environ` is the test's own environment, passed unchanged to posix_spawnp, so 7zz is looked up
// on the same PATH the test runs with.
extern char** environ;

namespace demo_test {
namespace {

namespace fs = std::filesystem;

// 7zz x ARCHIVE -oFOLDER, output discarded; true on exit 0.
bool Unpack(const fs::path& archive, const fs::path& folder) {
  // 7zz takes the output folder joined to -o with no space, e.g. "-o/tmp/d/MirolanStore".
  const std::string out = "-o" + folder.string();
  // -y answers every prompt with yes, and -bso0 and -bsp0 turn off 7zz's normal output and
  // progress lines.
  std::vector<std::string> args = {"7zz", "x", "-y", "-bso0", "-bsp0", archive.string(), out};
  std::vector<char*> argv;
  // argv points into the strings held by `args`, so `args` must not change or go away before the
  // spawn; both live until the function returns.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File descriptor 1 is reopened on /dev/null in the child only, so the test's own standard
  // output is untouched.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawnp searches PATH for "7zz". When it fails, rc is nonzero and the && below stops
  // before waitpid, so no pid is waited on.
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // Only a normal exit with code 0 counts; a 7zz killed by a signal fails WIFEXITED.
  return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Each test gets its own temporary folder with the machine root at <dir>/root and each unpacked
// package beside it at <dir>/<name>, so package files and installed files never share a folder.
class DemoComponentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // TempDir signals failure by an empty path and puts the reason in error(); nothing below may
    // run without a folder.
    ASSERT_FALSE(folder_.path().empty()) << folder_.error();
    dir_ = folder_.path();
    fs::create_directories(dir_ / "root");
    // The root folder is created before ScopedMachineRoot takes it. The member is an optional
    // because dir_ is only known once the folder check has passed.
    machine_root_.emplace(dir_ / "root");
    ProductEnv::Instance().Init(L"Mirolan");
  }
  // The machine root is dropped here, before any member is destroyed, so it goes away before
  // folder_ removes the files under it.
  void TearDown() override { machine_root_.reset(); }

  // Unpacks files/<name>.7z into <dir>/<name>, as the engine's extraction folder.
  fs::path UnpackComponent(const std::string& name) {
    // A failed unpack is only an EXPECT, so the folder is still returned and the caller's own
    // checks fail with their own messages.
    const fs::path folder = dir_ / name;
    EXPECT_TRUE(Unpack(fs::path(DEMO_FILES_DIR) / (name + ".7z"), folder)) << name;
    return folder;
  }

  // Runs <folder>/Setup.exe with `switches` (a command line) and waits; its exit code.
  static uint32_t RunSetup(const fs::path& folder, const std::wstring& switches) {
    // The exit code comes back as Setup returned it; the tests expect 0 for an install and 1 for a
    // refused manifest.
    return utils::ShellExecuteAndWait(platform::WideFromPath(folder / "Setup.exe"), switches,
                                      true, L"");
  }

  fs::path drive_c() const { return dir_ / "root" / "drive_c"; }
  // The store's install folder under the machine root; versioned files go into a subfolder and the
  // launcher and uninstaller sit at its top.
  fs::path app_dir() const { return drive_c() / "Program Files" / "Zorvane" / "Mirolan" / "Application"; }

  // Every .url file at any depth under drive_c/users counts as a shortcut, so desktop and
  // start-menu links are both found without naming their folders. When no users folder exists, the
  // count is zero.
  std::vector<fs::path> Shortcuts() const {
    std::vector<fs::path> found;
    if (!fs::exists(drive_c() / "users")) return found;
    for (const auto& entry : fs::recursive_directory_iterator(drive_c() / "users")) {
      if (entry.path().extension() == ".url") found.push_back(entry.path());
    }
    return found;
  }

  // Declared first, so it is destroyed after every other member.
  test_support::TempDir folder_{"mirolan-demo-test"};  // removed last
  fs::path dir_;
  // An optional, so that SetUp can build the root once the folder exists and TearDown can drop it
  // early.
  std::optional<test_support::ScopedMachineRoot> machine_root_;
};

TEST_F(DemoComponentsTest, StorePackage_HoldsTheFilesTheEngineWaitsFor) {
  const fs::path folder = UnpackComponent("MirolanStore");
  for (const char* file : {"Setup.exe", "component.json", "MirolanStore.exe", "Mirolan.exe",
                           "MirolanLauncher.exe", "Uninstall.exe", "resources/icon/apk.ico"}) {
    EXPECT_TRUE(fs::is_regular_file(folder / file)) << file;
  }
  const auto perms = fs::status(folder / "Setup.exe").permissions();
  // Setup.exe is run straight from the unpacked folder, so it has to come out of the archive with
  // its execute bit.
  EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none) << "the archive keeps the mode";
}

TEST_F(DemoComponentsTest, StoreSetup_WritesItsVersionAndInstallsWhereTheProductLooks) {
  const fs::path folder = UnpackComponent("MirolanStore");
  ASSERT_EQ(RunSetup(folder, L""), 0u);
  ProductEnv& env = ProductEnv::Instance();
  // The version Setup wrote is read back through ProductEnv, the same lookup the product uses, and
  // not from the file system.
  EXPECT_EQ(env.ComponentVersion(1), L"5.2.0.1");
  EXPECT_TRUE(env.IsInstalled()) << "MirolanStore.exe and Mirolan.exe in the version folder";
  for (const char* file : {"5.2.0.1/MirolanStore.exe", "5.2.0.1/Mirolan.exe",
                           "5.2.0.1/resources/icon/apk.ico", "MirolanLauncher.exe",
                           "Uninstall.exe"}) {
    EXPECT_TRUE(fs::is_regular_file(app_dir() / file)) << file;
  }
  EXPECT_EQ(Shortcuts().size(), 2u) << "desktop and start menu";
}

TEST_F(DemoComponentsTest, StoreSetup_ShortcutSwitches) {
  struct Case {
    const wchar_t* switches;
    size_t shortcuts;
  };
  // Each case unpacks the package again and runs Setup with its switches. Every switch carries an
  // empty quoted value.
  for (const Case& c : {Case{L"--no-create-desktop-link \"\" ", 1},
                        Case{L"--no-create-start-menu-link \"\" ", 1},
                        Case{L"--no-create-desktop-link \"\" --no-create-start-menu-link \"\" ", 0}}) {
    SCOPED_TRACE(platform::WideToUtf8(c.switches));
    const fs::path folder = UnpackComponent("MirolanStore");
    ASSERT_EQ(RunSetup(folder, c.switches), 0u);
    EXPECT_EQ(Shortcuts().size(), c.shortcuts);
    // Only the users folder is cleared between cases, so each case's shortcut count starts from
    // zero.
    fs::remove_all(drive_c() / "users");
  }
}

TEST_F(DemoComponentsTest, EngineSetup_WritesTheBoxKeyAndItsFolder) {
  const fs::path folder = UnpackComponent("MirolanBox");
  ASSERT_EQ(RunSetup(folder, L""), 0u);
  EXPECT_EQ(utils::ReadRegString(platform::HKEY_LOCAL_MACHINE, L"SOFTWARE\\MirolanBox",
                                 L"Version", L"<none>"),
            L"3.0.0.7");
  EXPECT_TRUE(fs::is_regular_file(drive_c() / "Program Files" / "MirolanBox" / "MirolanBox.exe"));
  // The engine package makes no shortcuts at all.
  EXPECT_TRUE(Shortcuts().empty());
}

TEST_F(DemoComponentsTest, Setup_RefusesAManifestPathOutsideThePackage) {
  struct Case {
    const char* files;
    uint32_t code;
  };
  // Every case expects exit 1: a parent-relative path, an absolute path, a file the package does
  // not hold, and a files value that is not a list.
  for (const Case& c : {Case{R"(["../outside.exe"])", 1}, Case{R"(["/etc/hostname"])", 1},
                        Case{R"(["missing.exe"])", 1}, Case{R"("not a list")", 1}}) {
    SCOPED_TRACE(c.files);
    // The same package folder is rebuilt for each case, so no manifest or file carries over from
    // an earlier case.
    const fs::path folder = dir_ / "package";
    fs::remove_all(folder);
    fs::create_directories(folder);
    // DEMO_SETUP is the built Setup program. The package holds nothing but it and the manifest
    // written below.
    fs::copy_file(DEMO_SETUP, folder / "Setup.exe");
    // outside.exe really exists one level above the package, so "../outside.exe" is refused for
    // leaving the package and not because the file is missing.
    std::ofstream(dir_ / "outside.exe") << "x";
    std::ofstream(folder / "component.json")
        << R"({"name":"X","type":3,"version":"1.2.3.4","files":)" << c.files << "}";
    EXPECT_EQ(RunSetup(folder, L""), c.code);
    // Neither escaping file may turn up in the install folders, even though Setup ran before it
    // refused.
    EXPECT_FALSE(fs::exists(drive_c() / "Program Files" / "Zorvane" / "Mirolan" / "outside.exe"));
    EXPECT_FALSE(fs::exists(drive_c() / "Program Files" / "Zorvane" / "Mirolan" / "Image" /
                            "hostname"));
  }
}

}  // namespace
}  // namespace demo_test
