// Every program the documents describe prints its usage with --help, succeeds, touches no
// machine root, and has its section in docs/tools.md.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_util/captured_run.h"
#include "tests/support/test_util/scoped_env.h"
#include "tests/support/test_util/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Casts each byte to unsigned char before std::tolower, because bytes of 0x80 and above are
// negative in a signed char and would be outside tolower's valid range; non-ASCII bytes stay as
// they are.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Whether a second-level heading of `markdown` names `name` in code ("## `wmic` and `dxdiag`").
bool HasSection(const std::string& markdown, const std::string& name) {
  // Reads the document line by line; a "### " line does not match because its third character is
  // '#', not a space, and a name mentioned without backticks does not count.
  std::istringstream lines(markdown);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("## ") && line.find("`" + name + "`") != std::string::npos) return true;
  }
  return false;
}

// One program to run: its path comes from a build definition, and `name` is checked against both
// the usage line and docs/tools.md.
struct Program {
  std::string path;
  std::vector<std::string> help;  // the arguments that ask for the usage
  std::string name;               // as the usage and docs/tools.md name it
  bool tool = true;               // false: a script of the tree, not in docs/tools.md
};

// Every entry asks for help with "--help"; only the last sets `tool` to false, so it must print
// its usage but needs no section in docs/tools.md.
const Program kPrograms[] = {
    {MIROLAN_INSTALLER_BIN, {"--help"}, "MirolanInstaller.exe"},
    {MIROLAN_REG_BIN, {"--help"}, "mirolan-reg"},
    {MIROLAN_BACKEND_BIN, {"--help"}, "mirolan-backend"},
    {SURGE_GET_BIN, {"--help"}, "surge-get"},
    {MIROLAN_CONFIG_BIN, {"--help"}, "mirolan-config"},
    {MIROLAN_STORE_BIN, {"--help"}, "MirolanStore.exe"},
    {MIROLAN_LAUNCHER_BIN, {"--help"}, "MirolanLauncher.exe"},
    {MIROLAN_IPC_BIN, {"--help"}, "mirolan-ipc"},
    {MIROLAN_PROBE_BIN, {"--help"}, "mirolan-probe"},
    {MIROLAN_REPORT_TOOL_BIN, {"--help"}, "mirolan-report-tool"},
    {MIROLAN_WINDOW_SHOTS_BIN, {"--help"}, "mirolan-window-shots"},
    {WMIC_BIN, {"--help"}, "wmic"},
    {DXDIAG_BIN, {"--help"}, "dxdiag"},
    {FILE_MD5_BIN, {"--help"}, "mirolan-file-md5"},
    {MIROLAN_SOURCE_DIR "/scripts/demo", {"--help"}, "scripts/demo", false},
};

// MIROLAN_ROOT and HOME point at folders under the temporary directory that do not exist yet, so
// anything a program creates there shows up in the checks below.
TEST(ToolHelp, EveryProgramPrintsItsUsageAndTouchesNothing) {
  const test_support::TempDir dir("tool-help");
  ASSERT_FALSE(dir.path().empty()) << dir.error();
  const fs::path root = dir.path() / "root";
  const test_support::ScopedEnv root_env("MIROLAN_ROOT", root.string());
  const test_support::ScopedEnv home_env("HOME", (dir.path() / "home").string());
  // If docs/tools.md cannot be opened, `tools_text` stays empty and every tool fails its section
  // check with its own message.
  std::ifstream tools_doc(fs::path(MIROLAN_SOURCE_DIR) / "docs" / "tools.md");
  std::ostringstream tools_text;
  tools_text << tools_doc.rdbuf();

  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    std::vector<std::string> args = {program.path};
    args.insert(args.end(), program.help.begin(), program.help.end());
    const test_support::CapturedRun run = test_support::RunCaptured(args, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    // Both sides are lowered, so "Usage: MirolanInstaller.exe" matches the name
    // "MirolanInstaller.exe".
    EXPECT_TRUE(Lower(run.out).starts_with("usage: " + Lower(program.name)))
        << "its help does not start with its usage:\n" << run.out;
    EXPECT_EQ(run.err, "");
    // Passing `ec` uses the non-throwing forms of exists and remove_all.
    std::error_code ec;
    EXPECT_FALSE(fs::exists(root, ec)) << "--help made the machine root";
    EXPECT_FALSE(fs::exists(dir.path() / "home", ec)) << "--help wrote into the home folder";
    // Clears anything a program created, so one program's stray folder does not make the programs
    // after it fail.
    fs::remove_all(root, ec);
    fs::remove_all(dir.path() / "home", ec);
    if (program.tool) {
      EXPECT_TRUE(HasSection(tools_text.str(), program.name))
          << "docs/tools.md has no section for " << program.name;
    }
  }
}

}  // namespace
