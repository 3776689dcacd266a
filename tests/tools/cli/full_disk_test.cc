// The installer and the tools on a full disk: a memory file system of 1 MiB in a mount namespace
// of the run's own, filled up before the program starts (on_full_disk). A run that cannot write
// what it writes fails and says that the disk is full and where: nothing is passed over in
// silence or named as another failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/platform/registry/temp_root.h"
#include "tests/support/test_util/captured_run.h"
#include "tests/support/test_util/mount_namespace.h"
#include "tests/support/test_util/scoped_env.h"

namespace {

namespace fs = std::filesystem;

class FullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(disk());
    fs::create_directories(elsewhere());
  }

  // Where the full file system is mounted, and a folder on the ordinary one.
  fs::path disk() const { return scratch_.path() / "disk"; }
  fs::path elsewhere() const { return scratch_.path() / "elsewhere"; }

  // Runs `args` with the disk mounted (filled up, or with `room` left empty); nullopt when no
  // such disk can be had here.
  std::optional<test_support::CapturedRun> OnFullDisk(const std::vector<std::string>& args,
                                                      bool room = false) {
    std::vector<std::string> command = {ON_FULL_DISK_BIN};
    if (room) command.push_back("--room");
    command.push_back(disk().string());
    command.insert(command.end(), args.begin(), args.end());
    test_support::CapturedRun run = test_support::RunCaptured(command, scratch_.path());
    if (run.status == 90) return std::nullopt;
    return run;
  }

  mirolan_test::TempMachineRoot scratch_;
};

std::string LastLine(const std::string& text) {
  std::string_view rest(text);
  if (rest.ends_with('\n')) rest.remove_suffix(1);
  const size_t newline = rest.rfind('\n');
  return std::string(newline == std::string_view::npos ? rest : rest.substr(newline + 1));
}

// The machine root on the full disk: the installer and the tools that make and write the
// machine refuse it up front with the code of a root that cannot be written, naming the full
// disk and the root; the registry tool, which writes the store alone, says there was no space.
TEST_F(FullDiskTest, ARootOnAFullDiskIsRefusedNamingTheFullDisk) {
  const test_support::ScopedEnv root("MIROLAN_ROOT", disk().string());
  const test_support::ScopedEnv tmp("TMPDIR", elsewhere().string());
  const std::string full = "the machine root " + disk().string() +
                           " cannot be written: the disk holding " + disk().string() +
                           " is full: no space left (";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string line;  // the last line of standard error holds it
  };
  const Case cases[] = {
      {{MIROLAN_INSTALLER_BIN, "--mode=2", "--disable-self-update=1"}, 73,
       "MirolanInstaller.exe: " + full},
      {{MIROLAN_PROBE_BIN}, 73, "mirolan-probe: " + full},
      {{MIROLAN_CONFIG_BIN, "--mode=2"}, 73, "mirolan-config: " + full},
      {{MIROLAN_REG_BIN, "add", "HKCU\\Software\\Z", "v", "REG_SZ", "x"}, 3,
       ": no space left: the disk is full (error 112): the registry store " +
           (disk() / "registry" / "registry.db").string() + " cannot grow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fs::path(c.args[0]).filename().string());
    const auto run = OnFullDisk(c.args);
    if (!run) GTEST_SKIP() << test_support::kNoMountNamespace;
    EXPECT_EQ(run->status, c.status) << run->err;
    EXPECT_NE(LastLine(run->err).find(c.line), std::string::npos) << run->err;
  }
}

// A disk that fills while the registry store grows: the write fails as "no space", and the store
// keeps what it held before.
TEST_F(FullDiskTest, ARegistryWriteWithoutRoomSaysNoSpace) {
  const test_support::ScopedEnv root("MIROLAN_ROOT", disk().string());
  // Values of 60000 bytes (as hexadecimal, within what one argument may hold) until the disk of
  // 1 MiB has no room for the next.
  std::string hex;
  for (int i = 0; i < 60000; ++i) hex += "ab";
  const auto run = OnFullDisk({"/bin/sh", "-c",
                               "\"$0\" add 'HKCU\\Software\\Z' small REG_SZ x || exit 80\n"
                               "code=0 i=0\n"
                               "while [ $i -lt 40 ] && [ $code -eq 0 ]; do\n"
                               "  \"$0\" add 'HKCU\\Software\\Z' \"big$i\" REG_BINARY \"$1\"\n"
                               "  code=$? i=$((i + 1))\n"
                               "done\n"
                               "\"$0\" query 'HKCU\\Software\\Z' small >&2 || exit 81\n"
                               "exit $code\n",
                               MIROLAN_REG_BIN, hex},
                              /*room=*/true);
  if (!run) GTEST_SKIP() << test_support::kNoMountNamespace;
  EXPECT_EQ(run->status, 3) << run->err;
  EXPECT_NE(run->err.find(": no space left: the disk is full (error 112)"), std::string::npos)
      << run->err;
  EXPECT_NE(run->err.find("mirolan-reg: HKEY_CURRENT_USER\\Software\\Z value big"),
            std::string::npos)
      << run->err;
  EXPECT_NE(run->err.find("    small    REG_SZ    x\n"), std::string::npos) << run->err;
}

// mirolan-config appends its steps' lines to the installer's log: with that log's disk full, it
// says so and fails, though the machine root is fine.
TEST_F(FullDiskTest, ConfigWhoseLogCannotBeWrittenSaysSo) {
  const test_support::ScopedEnv root("MIROLAN_ROOT", (elsewhere() / "root").string());
  const test_support::ScopedEnv tmp("TMPDIR", disk().string());
  const auto run = OnFullDisk({MIROLAN_CONFIG_BIN, "--mode=2"});
  if (!run) GTEST_SKIP() << test_support::kNoMountNamespace;
  EXPECT_EQ(run->status, 2) << run->err;
  EXPECT_EQ(LastLine(run->err), "mirolan-config: the installer's log " +
                                    (disk() / "Zorvane" / "Mirolan" / "mirolan_install.log")
                                        .string() +
                                    " could not be written: No space left on device");
}

}  // namespace
