// The tools' own command lines: --help, --version, an unknown option or a wrong argument, and
// the exit codes docs/tools.md gives, each tool run as the real program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/env/build_version.h"
#include "tests/platform/registry/temp_root.h"
#include "tests/support/test_util/captured_run.h"
#include "tests/support/test_util/scoped_env.h"
#include "tests/support/test_util/scoped_machine_root.h"

namespace {

namespace fs = std::filesystem;

// A scratch folder per test (it also points MIROLAN_ROOT at itself, overridden below).
class ToolsCli : public ::testing::Test {
 protected:
  // The test's own folder: the files, records and machine roots the tests make go under it, and it
  // is passed to every run.
  mirolan_test::TempMachineRoot scratch_;
  // Bound to scratch_'s path, so it must stay declared after scratch_. Members are built in
  // declaration order, and swapping the two would bind the reference before scratch_ exists.
  const fs::path& dir_ = scratch_.path();
};

// Expected --version output, matched as a prefix of standard output: Version("wmic") is "wmic ",
// then kBuildVersion, then a newline.
std::string Version(const std::string& program) {
  return program + " " + std::string(kBuildVersion) + "\n";
}

TEST_F(ToolsCli, HelpVersionUnknownOptionsAndExitCodes) {
  // A one-byte file. It is a readable input for mirolan-file-md5, and as a backend --root it is a
  // path that is not a folder.
  const fs::path file = dir_ / "a-file";
  std::ofstream(file) << "x";
  // Never created, so every case that names it meets a missing path.
  const std::string missing = (dir_ / "missing").string();
  // The store stand-in records every start; --version must not count as one.
  const fs::path record = dir_ / "starts.jsonl";
  test_support::ScopedEnv store_record("MIROLAN_STORE_RECORD", record.string());
  // Only given dir_/root; the final check needs that folder still absent, so no case may make the
  // machine.
  test_support::ScopedMachineRoot root(dir_ / "root");

  // An empty out or err checks nothing: compare(0, 0, "") is 0 and find("") is 0, so a case leaves
  // a stream unchecked by giving "".
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // standard output starts with it
    std::string err;  // standard error holds it
  };
  // mirolan-file-md5 prints "null" for a path it cannot read and exits 1, yet still prints the
  // digest line of a readable file named before it. After "--" the next argument is read as a
  // file. The store's expected name comes from its binary path.
  const Case cases[] = {
      {{MIROLAN_REG_BIN, "--version"}, 0, Version("mirolan-reg"), ""},
      {{MIROLAN_REG_BIN, "--help"}, 0, "usage: mirolan-reg", ""},
      {{MIROLAN_REG_BIN, "--frob"}, 2, "", "mirolan-reg: unknown option '--frob'; see mirolan-reg --help\n"},
      {{MIROLAN_REG_BIN}, 2, "", "usage: mirolan-reg"},

      {{MIROLAN_BACKEND_BIN, "--version"}, 0, Version("mirolan-backend"), ""},
      {{MIROLAN_BACKEND_BIN, "--help"}, 0, "usage: mirolan-backend", ""},
      {{MIROLAN_BACKEND_BIN, "--root", file.parent_path().string(), "--frob"}, 2, "",
       "mirolan-backend: unknown option '--frob'; see mirolan-backend --help\n"},
      {{MIROLAN_BACKEND_BIN, "stray"}, 2, "", "unexpected argument 'stray'"},
      {{MIROLAN_BACKEND_BIN, "--root"}, 2, "",
       "mirolan-backend: option --root needs a value; see mirolan-backend --help\n"},
      {{MIROLAN_BACKEND_BIN}, 2, "", "--root DIR is required"},
      {{MIROLAN_BACKEND_BIN, "--root", missing}, 2, "",
       "mirolan-backend: root folder " + missing + " does not exist"},
      {{MIROLAN_BACKEND_BIN, "--root", file.string()}, 2, "",
       "root folder " + file.string() + " is not a folder"},
      {{MIROLAN_BACKEND_BIN, "--root", dir_.string(), "--port", "70000"}, 2, "",
       "option --port needs a whole number from 0 to 65535, not '70000'"},

      {{MIROLAN_PROBE_BIN, "--version"}, 0, Version("mirolan-probe"), ""},
      {{MIROLAN_PROBE_BIN, "--help"}, 0, "usage: mirolan-probe", ""},
      {{MIROLAN_PROBE_BIN, "--frob"}, 2, "",
       "mirolan-probe: unknown option '--frob'; see mirolan-probe --help\n"},

      {{MIROLAN_CONFIG_BIN, "--version"}, 0, Version("mirolan-config"), ""},
      {{MIROLAN_CONFIG_BIN, "--help"}, 0, "usage: mirolan-config", ""},
      {{MIROLAN_CONFIG_BIN, "append-trailer"}, 2, "", ""},

      {{MIROLAN_STORE_BIN, "--version"}, 0,
       Version(fs::path(MIROLAN_STORE_BIN).filename().string()), ""},
      {{MIROLAN_STORE_BIN, "--help"}, 0, "usage: ", ""},

      {{WMIC_BIN, "--version"}, 0, Version("wmic"), ""},
      {{WMIC_BIN, "/?"}, 0, "usage: wmic", ""},
      {{WMIC_BIN, "os", "get", "caption"}, 1, "ERROR:", ""},

      {{DXDIAG_BIN, "--version"}, 0, Version("dxdiag"), ""},
      {{DXDIAG_BIN, "/?"}, 0, "usage: dxdiag", ""},
      {{DXDIAG_BIN, "/x"}, 2, "", "dxdiag: unknown option '/x'; see dxdiag --help\n"},
      {{DXDIAG_BIN, "/t", missing + "/dxdiag.log"}, 1, "",
       "dxdiag: cannot write the report " + missing + "/dxdiag.log: its folder does not exist\n"},

      {{FILE_MD5_BIN, "--version"}, 0, Version("mirolan-file-md5"), ""},
      {{FILE_MD5_BIN, "--help"}, 0, "usage: mirolan-file-md5", ""},
      {{FILE_MD5_BIN, "--frob"}, 2, "",
       "mirolan-file-md5: unknown option '--frob'; see mirolan-file-md5 --help\n"},
      {{FILE_MD5_BIN}, 2, "", "mirolan-file-md5: no FILE given"},
      {{FILE_MD5_BIN, "--", file.string()}, 0,
       "9DD4E461268C8034F5C8564E155C67A6  " + file.string() + "\n", ""},
      {{FILE_MD5_BIN, file.string(), missing}, 1,
       "9DD4E461268C8034F5C8564E155C67A6  " + file.string() + "\nnull  " + missing + "\n",
       "mirolan-file-md5: cannot read " + missing + ": No such file or directory\n"},
      {{FILE_MD5_BIN, dir_.string()}, 1, "null  " + dir_.string() + "\n",
       "mirolan-file-md5: cannot read " + dir_.string() + ": it is a folder\n"},

      {{IPC_BIN}, 2, "", "mirolan-ipc: no command given\nusage: mirolan-ipc"},

      {{WINDOW_SHOTS_BIN, "--version"}, 0, Version("mirolan-window-shots"), ""},
      {{WINDOW_SHOTS_BIN, "cards", dir_.string(), "--frob"}, 2, "",
       "mirolan-window-shots: unknown option '--frob'; see mirolan-window-shots --help\n"},
      {{WINDOW_SHOTS_BIN, "grab", "x", "f.png", "--wait-ms", "soon"}, 2, "",
       "mirolan-window-shots: option --wait-ms needs a whole number from 0 to 2147483647, not "
       "'soon'; see mirolan-window-shots --help\n"},
  };
  for (const Case& c : cases) {
    std::string line;
    // The trace lists each argument's last path component, so a full temporary path shows as
    // "a-file" while options stay as written.
    for (const std::string& a : c.args) line += fs::path(a).filename().string() + " ";
    SCOPED_TRACE(line);
    const test_support::CapturedRun r = test_support::RunCaptured(c.args, dir_);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Prefix check: compare returns 0 only when standard output starts with c.out.
    EXPECT_EQ(r.out.compare(0, c.out.size(), c.out), 0) << r.out;
    // c.err may lie anywhere in standard error and may span lines, as the two lines of the
    // mirolan-ipc case do.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(record)) << "the stand-in's --version is no start";
  EXPECT_FALSE(fs::exists(dir_ / "root")) << "no tool made a machine for its own options";
}

// Every tool checks its options alike: a missing value, a value of the wrong kind or out of
// range, and an unknown option are usage errors naming the option, in one wording, with the
// tool's usage code (2; surge-get's results take 0 to 33, so its own is 64); the name of one of
// the tool's options is never taken as the value of another, nor sent as data.
TEST_F(ToolsCli, OptionsAreCheckedAlikeAcrossTheTools) {
  // As in the test above, dir_/root must still be missing after all cases, so none may make a
  // machine.
  test_support::ScopedMachineRoot root(dir_ / "root");
  struct Case {
    std::vector<std::string> args;
    std::string complaint;  // between "PROGRAM: " and "; see PROGRAM --help"
    // Defaults to 2; only the surge-get cases set it.
    int status = 2;
  };
  // Twenty nines is more than 18446744073709551615, so it overflows every range these options
  // take, unsigned 64-bit included.
  const std::string huge = "99999999999999999999";
  // Cases such as --file --timeout 5, --root --port 0 and --proxy --quiet put an option name where
  // a value belongs. Each must be refused as missing its value rather than taken as the value.
  const Case cases[] = {
      {{IPC_BIN, "send", "Z", "--timeout"}, "option --timeout needs a value"},
      {{IPC_BIN, "send", "Z", "--file"}, "option --file needs a value"},
      {{IPC_BIN, "send", "Z", "--file", "--timeout", "5"}, "option --file needs a value"},
      {{IPC_BIN, "send", "Z", "hi", "--timeout", huge},
       "option --timeout needs a whole number from 0 to 4294967295, not '" + huge + "'"},
      {{IPC_BIN, "listen", "Z", "--count", "-1"},
       "option --count needs a whole number from 0 to 9223372036854775807, not '-1'"},
      {{IPC_BIN, "send", "Z", "--frob"}, "unknown option '--frob'"},
      {{IPC_BIN, "packet", "--to", "10008", "--msg", "1", "--data"}, "option --data needs a value"},
      {{IPC_BIN, "packet", "--to", huge, "--msg", "1", "--data", "{}"},
       "option --to needs a whole number from -2147483648 to 2147483647, not '" + huge + "'"},
      {{WINDOW_SHOTS_BIN, "grab", "c", "f", "--wait-ms", "-5"},
       "option --wait-ms needs a whole number from 0 to 2147483647, not '-5'"},
      {{MIROLAN_BACKEND_BIN, "--root", "--port", "0"}, "option --root needs a value"},
      {{MIROLAN_BACKEND_BIN, "--root", dir_.string(), "--report-port", "x"},
       "option --report-port needs a whole number from 0 to 65535, not 'x'"},
      {{MIROLAN_PROBE_BIN, "--env=1"}, "option --env takes no value"},
      {{MIROLAN_PROBE_BIN, "-x"}, "unknown option '-x'"},
      {{MIROLAN_REG_BIN, "--frob"}, "unknown option '--frob'"},
      {{MIROLAN_REPORT_TOOL_BIN, "--frob"}, "unknown option '--frob'"},
      {{MIROLAN_REPORT_TOOL_BIN, "decode", "--private-key"}, "decode: option --private-key needs a value"},
      {{WMIC_BIN, "--frob"}, "unknown option '--frob'"},
      {{DXDIAG_BIN, "--frob"}, "unknown option '--frob'"},
      {{DXDIAG_BIN, "/t"}, "option /t needs a value"},
      {{SURGE_GET_BIN, "--threads"}, "option --threads needs a value", 64},
      {{SURGE_GET_BIN, "u", "f", "--proxy", "--quiet"}, "option --proxy needs a value", 64},
      {{SURGE_GET_BIN, "u", "f", "--cache", huge},
       "option --cache needs a whole number from 0 to 2147483647, not '" + huge + "'", 64},
      {{SURGE_GET_BIN, "u", "f", "--frob"}, "unknown option '--frob'", 64},
  };
  for (const Case& c : cases) {
    // The binary's file name, which the expected line is built from.
    const std::string program = fs::path(c.args[0]).filename().string();
    std::string line;
    for (const std::string& a : c.args) line += fs::path(a).filename().string() + " ";
    SCOPED_TRACE(line);
    const test_support::CapturedRun r = test_support::RunCaptured(c.args, dir_);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "");
    // For mirolan-probe -x this is "mirolan-probe: unknown option '-x'; see mirolan-probe
    // --help\n"; whatever the tool writes after it is not checked.
    const std::string expected =
        program + ": " + c.complaint + "; see " + program + " --help\n";
    // A substring of the same length compares the start exactly; a standard error shorter than
    // expected cannot match.
    EXPECT_EQ(r.err.substr(0, expected.size()), expected) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir_ / "root")) << "no tool made a machine for a bad command line";
}

// A machine root that cannot hold a machine (one that cannot be made, a file in its place) is
// refused by every tool that would make or use the machine, as by the installer: exit 73 with
// the root and the cause, before anything is probed, shown, listened on or sent.
TEST_F(ToolsCli, UnusableMachineRootIsRefusedWithTheCause) {
  // A regular file where the root's folder would be; the cause expected for it is Not a directory.
  const fs::path file = dir_ / "a-file";
  std::ofstream(file) << "x";
  struct Root {
    fs::path path;
    std::string cause;
  };
  // Two roots, each paired with the exact cause the tools must print: a path under /proc and the
  // regular file above.
  const Root roots[] = {
      {"/proc/mirolan-no-root", "its registry folder cannot be made: No such file or directory"},
      {file, "its registry folder cannot be made: Not a directory"},
  };
  // Each command runs under each root, 14 runs in all. Every one must exit 73 with nothing on
  // standard output.
  const std::vector<std::string> commands[] = {
      {MIROLAN_CONFIG_BIN},
      {MIROLAN_CONFIG_BIN, "--mode=2"},
      {MIROLAN_PROBE_BIN},
      {MIROLAN_PROBE_BIN, "--drives"},
      {IPC_BIN, "listen", "Installer", "--timeout", "100"},
      {IPC_BIN, "send", "Installer", "hello"},
      {IPC_BIN, "dump", "Installer"},
  };
  for (const Root& root : roots) {
    // Set per root and restored when the iteration ends, so the second root replaces the first.
    test_support::ScopedEnv machine_root("MIROLAN_ROOT", root.path.string());
    for (const std::vector<std::string>& args : commands) {
      const std::string program = fs::path(args[0]).filename().string();
      SCOPED_TRACE(program + " " + (args.size() > 1 ? args[1] : "") + " in " + root.path.string());
      const test_support::CapturedRun r = test_support::RunCaptured(args, dir_);
      EXPECT_EQ(r.status, 73);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, program + ": the machine root " + root.path.string() +
                           " cannot be used: " + root.cause + " (see MIROLAN_ROOT)\n");
    }
  }
  // The file that served as a root must still be a regular file: no tool removed it or put a
  // folder in its place.
  EXPECT_TRUE(fs::is_regular_file(file));
}

// An empty MIROLAN_ROOT ("MIROLAN_ROOT=$UNSET_VAR") names no root: the installer and every tool
// that uses the machine refuse it with exit 73 and the cause, instead of taking it for "unset"
// and making a machine under the home folder (or in the working folder).
TEST_F(ToolsCli, EmptyMachineRootIsRefusedByTheInstallerAndEveryTool) {
  // An empty home folder; the check after the loop fails if any run put anything in it.
  const fs::path home = dir_ / "home";
  fs::create_directories(home);
  // The output folder handed to mirolan-window-shots cards; it too must stay empty.
  const fs::path work = dir_ / "work";
  fs::create_directories(work);
  // Set for every case: an empty MIROLAN_ROOT, HOME pointed at the empty folder, and XDG_DATA_HOME
  // given nullptr rather than a value.
  const test_support::ScopedEnv env[] = {
      {"MIROLAN_ROOT", ""},
      {"HOME", home.string()},
      {"XDG_DATA_HOME", nullptr},
  };
  const std::string cause = "the machine root cannot be used: MIROLAN_ROOT is set but empty";
  // The shared end of each tool's message; the installer's line differs, adding that nothing was
  // installed before the hint.
  const std::string tool_tail = ": " + cause + " (see MIROLAN_ROOT)\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The store's messages start with its binary's file name, so the expected name is taken from its
  // path.
  const std::string store = fs::path(MIROLAN_STORE_BIN).filename().string();
  const Case cases[] = {
      {{MIROLAN_INSTALLER_BIN, "--mode=2", "--disable-self-update=1"},
       "MirolanInstaller.exe: " + cause + "; nothing was installed (see MIROLAN_ROOT)\n"},
      {{MIROLAN_CONFIG_BIN}, "mirolan-config" + tool_tail},
      {{MIROLAN_PROBE_BIN}, "mirolan-probe" + tool_tail},
      {{MIROLAN_REG_BIN, "query", "HKLM\\SOFTWARE"}, "mirolan-reg" + tool_tail},
      {{MIROLAN_REG_BIN, "add", "HKLM\\SOFTWARE\\X", "v", "REG_SZ", "x"}, "mirolan-reg" + tool_tail},
      {{IPC_BIN, "send", "Installer", "hello"}, "mirolan-ipc" + tool_tail},
      {{IPC_BIN, "listen", "Installer", "--timeout", "100"}, "mirolan-ipc" + tool_tail},
      {{WINDOW_SHOTS_BIN, "cards", (work / "shots").string()}, "mirolan-window-shots" + tool_tail},
      {{MIROLAN_STORE_BIN}, store + tool_tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fs::path(c.args[0]).filename().string() + " " +
                 (c.args.size() > 1 ? c.args[1] : ""));
    const test_support::CapturedRun r = test_support::RunCaptured(c.args, dir_);
    // Each case must refuse with 73, write nothing to standard output, and write exactly one
    // expected line to standard error.
    EXPECT_EQ(r.status, 73);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(fs::is_empty(home)) << "a machine was made under the home folder";
  EXPECT_TRUE(fs::is_empty(work));
  // Neither the folder passed to each run nor the test's own current folder may hold a machine's
  // registry or drive_c.
  for (const char* made : {"registry", "drive_c"}) {
    EXPECT_FALSE(fs::exists(dir_ / made)) << made;
    EXPECT_FALSE(fs::exists(fs::current_path() / made)) << made;
  }
}

// Without a display the window tool says what is missing, once.
TEST_F(ToolsCli, WindowShotsWithoutADisplaySaysWhy) {
  // DISPLAY is set but empty, yet the expected message says it is not set, so an empty value
  // counts as unset. The exact match allows the line only once.
  test_support::ScopedEnv display("DISPLAY", "");
  const test_support::CapturedRun r =
      test_support::RunCaptured({WINDOW_SHOTS_BIN, "cards", (dir_ / "shots").string()}, dir_);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "mirolan-window-shots: no display (DISPLAY is not set)\n");
}

// The store stand-in says which of its settings it could not use.
TEST_F(ToolsCli, StoreStandInWarnsOnSettingsItCannotUse) {
  const fs::path record = dir_ / "starts.jsonl";
  test_support::ScopedMachineRoot root(dir_ / "root");
  test_support::ScopedEnv store_record("MIROLAN_STORE_RECORD", record.string());
  const std::string program = fs::path(MIROLAN_STORE_BIN).filename().string();
  {
    test_support::ScopedEnv stay("MIROLAN_STORE_STAY_MS", "abc");
    const test_support::CapturedRun r = test_support::RunCaptured({MIROLAN_STORE_BIN}, dir_);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, program +
                         ": MIROLAN_STORE_STAY_MS=abc is neither milliseconds nor \"forever\"; "
                         "not staying\n");
  }
  {
    // A script path that is never created, run with a stay of 0.
    const fs::path script = dir_ / "nosuch-script.jsonl";
    test_support::ScopedEnv stay("MIROLAN_STORE_STAY_MS", "0");
    test_support::ScopedEnv ipc_script("MIROLAN_STORE_IPC_SCRIPT", script.string());
    const test_support::CapturedRun r = test_support::RunCaptured({MIROLAN_STORE_BIN}, dir_);
    EXPECT_EQ(r.status, 0);
    // rfind at 0 checks only that standard error starts with the warning; the lines after it are
    // not checked.
    EXPECT_EQ(r.err.rfind(program + ": cannot read MIROLAN_STORE_IPC_SCRIPT " + script.string() +
                              ": No such file or directory\n",
                          0),
              0u)
        << r.err;
  }
  {
    const std::string unwritable = (dir_ / "no-folder" / "starts.jsonl").string();
    test_support::ScopedEnv bad_record("MIROLAN_STORE_RECORD", unwritable);
    const test_support::CapturedRun r = test_support::RunCaptured({MIROLAN_STORE_BIN}, dir_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, program + ": cannot write the start record " + unwritable +
                         ": No such file or directory\n");
  }
}

}  // namespace
