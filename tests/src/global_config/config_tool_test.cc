// The configuration tool as an outside tester runs it: a real child process in a fresh machine
// root, its JSON report, messages and exit codes read back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process/process.h"
#include "src/global_config/install_trailer.h"
#include "tests/support/root_objects/root_objects_guard.h"
#include "tests/support/test_util/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Reads the file whole in binary mode, so embedded NUL bytes and appended trailers survive byte
// for byte and can be compared exactly.
std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The outcome of one child run. The code starts at 999 and Run falls back to 999 when the process
// reports no exit code, so that case cannot pass for a real 0 or 2.
struct ToolRun {
  int code = 999;
  std::string out;
  std::string err;
};

// Each test gets a fresh temporary root, a root-objects guard built over it, and a tmp folder
// inside it that becomes the child's TMPDIR. Run launches a child against that root, and Show and
// Write are built on Run and on the root.
class ConfigTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a temporary folder there is no root to work in, so the test stops here and prints
    // the folder's error instead of running against an empty path.
    ASSERT_FALSE(temp_.path().empty()) << temp_.error();
    root_ = temp_.path();
    // The guard lives in an optional so it can be built once the root exists and reset in TearDown
    // before the folder under it is deleted.
    objects_.emplace(root_);
    // The child's TMPDIR points here, which is why the first test finds the log file under
    // root/tmp.
    fs::create_directories(root_ / "tmp");
  }
  void TearDown() override {
    // This is SetUp in reverse: the guard is released first, then the root is removed while the
    // TempDir member still exists.
    objects_.reset();
    fs::remove_all(root_);
  }

  // Runs `program` with `args` in the root, keeping both streams.
  ToolRun Run(const fs::path& program, const std::vector<std::string>& args) {
    // Both streams go to files in the root. O_TRUNC empties them on each run, so one run never
    // reads output left by an earlier run in the same test.
    const fs::path out_file = root_ / "stdout.txt";
    const fs::path err_file = root_ / "stderr.txt";
    const int out_fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err_fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // EXPECT rather than ASSERT, because a void-returning assertion cannot be used in a function
    // that returns ToolRun; a failed open is reported and the run goes on.
    EXPECT_GE(out_fd, 0);
    EXPECT_GE(err_fd, 0);
    platform::LaunchOptions options;
    options.program = program;
    options.arguments = args;
    // The child sees only these three variables: the machine root, the tmp folder and a fixed
    // PATH. Nothing from the test runner's own environment reaches it.
    std::vector<std::string> env = {"MIROLAN_ROOT=" + root_.string(),
                                    "TMPDIR=" + (root_ / "tmp").string(), "PATH=/usr/bin:/bin"};
    options.environment = env;
    options.stdout_fd = out_fd;
    options.stderr_fd = err_fd;
    platform::Process process;
    // Start is expected to return 0 on success. The parent's copies of both descriptors are closed
    // right after it.
    EXPECT_EQ(process.Start(options), 0u);
    ::close(out_fd);
    ::close(err_fd);
    // The child must have finished before the files are read, or the captured output could be cut
    // short.
    EXPECT_TRUE(process.Wait());
    return {static_cast<int>(process.ExitCode().value_or(999)), ReadAll(out_file),
            ReadAll(err_file)};
  }
  // Runs the configuration tool, expects exit code 0 (printing stderr if not) and returns stdout,
  // which the callers parse as the JSON report.
  std::string Show(const std::vector<std::string>& args) {
    const ToolRun run = Run(CONFIG_TOOL_PATH, args);
    EXPECT_EQ(run.code, 0) << run.err;
    return run.out;
  }

  // The temporary ofstream is flushed and closed at the end of its full expression, so the file is
  // complete before its path is returned.
  fs::path Write(const std::string& name, const std::string& bytes) {
    const fs::path file = root_ / name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

  // Members are destroyed in reverse order of declaration, so this folder outlives root_ and the
  // guard.
  test_support::TempDir temp_{"config_tool"};  // removed last
  fs::path root_;
  // Held in an optional so it can be built in SetUp after temp_ exists and reset in TearDown
  // before the folder is removed.
  std::optional<test_support::RootObjectsGuard> objects_;
};

// Checks that command-line options override the source JSON, that would_store previews a first
// install while the registry stays empty, and that leftover arguments and the log path are
// reported.
TEST_F(ConfigTool, ShowsOptionsOverJsonAndWhatAFirstInstallWouldStoreWithoutStoringIt) {
  const auto j = nlohmann::json::parse(
      Show({R"(--from-source={"channel_id":4100,"client_type":4,"install_mode":2})", "/s",
            "--pullup-type=0"}));
  // The JSON asks for install_mode 2, but the "/s" switch forces mode 1.
  EXPECT_EQ(j["config"]["install_mode"], 1);
  EXPECT_EQ(j["config"]["pullup_type"], 0);
  EXPECT_EQ(j["config"]["channel_id"], 4100);
  EXPECT_EQ(j["config"]["client_type"], 4);
  EXPECT_EQ(j["config"]["version"], "1.0.0.0");
  // would_store is what a first install would write: channel and client type under HKLM, the
  // client type also under HKCU, and the source text verbatim.
  EXPECT_EQ(j["would_store"]["HKLM"]["ChannelId"], 4100);
  EXPECT_EQ(j["would_store"]["HKLM"]["ClientType"], 4);
  EXPECT_EQ(j["would_store"]["HKCU"]["ClientType"], 4);
  EXPECT_EQ(j["would_store"]["HKLM"]["InstallSource"],
            R"({"channel_id":4100,"client_type":4,"install_mode":2})");
  // Shown, not stored: the registry holds none of it, now or on a second look.
  for (const char* name : {"ChannelId", "ClientType", "InstallSource"}) {
    EXPECT_TRUE(j["registry"]["HKLM"][name].is_null()) << name;
  }
  EXPECT_TRUE(j["registry"]["HKCU"]["ClientType"].is_null());
  // A second, argument-free run reads the registry again and still finds no ChannelId, so the
  // first run wrote nothing.
  EXPECT_TRUE(nlohmann::json::parse(Show({}))["registry"]["HKLM"]["ChannelId"].is_null());
  // "/s" is recognised as the silent switch and is also listed as an argument that no option
  // consumed.
  EXPECT_EQ(j["others"], nlohmann::json::array({"/s"}));
  EXPECT_EQ(j["parser_errors"], nlohmann::json::array()) << "no noise for options not given";
  const std::string install_dir = j["config"]["install_dir"];
  // The default program folder resolves under the root's drive_c folder, not under the real system
  // drive.
  EXPECT_EQ(install_dir, (root_ / "drive_c" / "Program Files" / "Zorvane" / "Mirolan").string());
  // The log went to the root's temporary folder.
  const std::string log = j["log_file"];
  EXPECT_EQ(log, (root_ / "tmp" / "Zorvane" / "Mirolan" / "mirolan_install.log").string());
  // The log line shows the values after command-line parsing: pullup 0 from the option and mode 1
  // from the switch.
  EXPECT_NE(ReadAll(log).find("] ParseCmd: [PullupType]: 0 [InstallMode]: 1\n"),
            std::string::npos);
}

// A channel already in the registry is kept by a first install even when --force-channel changes
// the configured one.
TEST_F(ConfigTool, ShowsAStoredChannelAsKept) {
  // A channel already stored (not 0) is what a first install keeps.
  ASSERT_EQ(Run(REG_TOOL_PATH,
                {"add", R"(HKLM\SOFTWARE\Zorvane\Mirolan)", "ChannelId", "REG_QWORD", "77"})
                .code,
            0);
  // The configured channel becomes 9 from the option, while the registry and the would_store
  // preview both keep the stored 77.
  const auto j = nlohmann::json::parse(Show({"--force-channel=9"}));
  EXPECT_EQ(j["config"]["channel_id"], 9);
  EXPECT_EQ(j["registry"]["HKLM"]["ChannelId"], 77);
  EXPECT_EQ(j["would_store"]["HKLM"]["ChannelId"], 77);
}

// Every exit path of the command line: 0 with the report, usage or version on stdout, and 2 with a
// single-line message plus the help hint on stderr.
TEST_F(ConfigTool, CommandLinesEndWithTheReadmeExitCodes) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;  // standard output starts with it
    std::string err;  // standard error is exactly it
  };
  const std::string see = "; see mirolan-config --help\n";
  // The all-ones 64-bit value for --force-channel is accepted (exit 0). "-h" still prints usage
  // after another option. Each usage error writes nothing to stdout.
  const Case cases[] = {
      {{}, 0, "{", ""},
      {{"/S", "--mode", "2", "--force-channel=18446744073709551615"}, 0, "{", ""},
      {{"--help"}, 0, "usage: mirolan-config", ""},
      {{"--mode=2", "-h"}, 0, "usage: mirolan-config", ""},
      {{"--version"}, 0, "mirolan-config ", ""},
      {{"--nosuch=1"}, 2, "", "mirolan-config: unknown option '--nosuch'" + see},
      {{"/S", "-x"}, 2, "", "mirolan-config: unknown option '-x'" + see},
      {{"--mode"}, 2, "", "mirolan-config: option --mode needs a value" + see},
      {{"--mode=abc"}, 2, "", "mirolan-config: invalid value 'abc' for option --mode" + see},
      {{"--force-channel=xyz"}, 2, "",
       "mirolan-config: invalid value 'xyz' for option --force-channel" + see},
      {{"frob"}, 2, "", "mirolan-config: unknown command 'frob'" + see},
      {{"append-trailer", "a", "b"}, 2, "",
       "mirolan-config: append-trailer takes PROGRAM DESCRIPTION OUTPUT" + see},
      {{"read-trailer"}, 2, "", "mirolan-config: read-trailer takes PROGRAM" + see},
  };
  for (const Case& c : cases) {
    std::string line;
    // Joins the arguments into one line so a failing case names its own command line in the trace.
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const ToolRun run = Run(CONFIG_TOOL_PATH, c.args);
    EXPECT_EQ(run.code, c.code);
    // rfind at position 0 is a prefix test. With an empty expected prefix it holds for any output,
    // so those cases are checked by exit code and stderr only.
    EXPECT_EQ(run.out.rfind(c.out, 0), 0u) << run.out;
    EXPECT_EQ(run.err, c.err);
  }
}

// append-trailer copies the tool itself with a description attached. The copy then runs as an
// installer that reads that description, while the original tool carries none.
TEST_F(ConfigTool, CopyWithTrailerActsAsADistributedInstaller) {
  const fs::path installer = root_ / "MirolanInstaller.exe";
  const fs::path json = Write("install.json", R"({"channel_id":5005,"display_name":"Demo"})");
  const ToolRun append = Run(
      CONFIG_TOOL_PATH, {"append-trailer", CONFIG_TOOL_PATH, json.string(), installer.string()});
  ASSERT_EQ(append.code, 0) << append.err;
  EXPECT_EQ(append.err, "");
  // The new file is the program, its description and the trailer, and runs as the program.
  const std::string program = ReadAll(CONFIG_TOOL_PATH);
  // The output is exactly the program's bytes followed by the trailer that MakeInstallTrailer
  // builds for the same JSON text.
  EXPECT_EQ(ReadAll(installer),
            program + mirolan::MakeInstallTrailer(R"({"channel_id":5005,"display_name":"Demo"})"));
  // The copy keeps the program's permission bits, which lets it be launched directly below.
  EXPECT_EQ(fs::status(installer).permissions(), fs::status(CONFIG_TOOL_PATH).permissions());
  const auto j = nlohmann::json::parse(Show({}));  // the tool itself carries none
  EXPECT_EQ(j["config"]["channel_id"], 3000);
  // Run from the copy, display_name comes from the trailer while --force-channel=7 overrides its
  // channel_id of 5005; InstallSource keeps the trailer text unchanged.
  const ToolRun shown = Run(installer, {"--force-channel=7"});
  ASSERT_EQ(shown.code, 0) << shown.err;
  const auto k = nlohmann::json::parse(shown.out);
  EXPECT_EQ(k["config"]["display_name"], "Demo");
  EXPECT_EQ(k["config"]["channel_id"], 7);
  EXPECT_EQ(k["would_store"]["HKLM"]["InstallSource"],
            R"({"channel_id":5005,"display_name":"Demo"})");
  // Read back: from the new file, and through the new file's own command.
  for (const fs::path& reader : {fs::path(CONFIG_TOOL_PATH), installer}) {
    const ToolRun back = Run(reader, {"read-trailer", installer.string()});
    EXPECT_EQ(back.code, 0) << back.err;
    EXPECT_EQ(back.out, "{\"channel_id\":5005,\"display_name\":\"Demo\"}\n");
  }
}

// Appending to a file that already carries a trailer drops the old trailer, so the output holds
// the bare program and only the new one.
TEST_F(ConfigTool, AppendTrailerReplacesAnExistingDescriptionInsteadOfStacking) {
  // The length argument keeps the embedded NUL; the 16 bytes are "MZ", NUL and "program bytes".
  const fs::path program = Write("program.exe", std::string("MZ\0program bytes", 16));
  const fs::path first = root_ / "first.exe";
  const fs::path second = root_ / "second.exe";
  ASSERT_EQ(Run(CONFIG_TOOL_PATH, {"append-trailer", program.string(),
                                   Write("a.json", R"({"channel_id":1})").string(), first.string()})
                .code,
            0);
  const ToolRun again = Run(CONFIG_TOOL_PATH,
                            {"append-trailer", first.string(),
                             Write("b.json", R"({"channel_id":2,"app_id":"x"})").string(),
                             second.string()});
  ASSERT_EQ(again.code, 0) << again.err;
  // Only the second description's trailer follows the program bytes; the trailer that first.exe
  // carried is gone.
  EXPECT_EQ(ReadAll(second), std::string("MZ\0program bytes", 16) +
                                 mirolan::MakeInstallTrailer(R"({"channel_id":2,"app_id":"x"})"));
  EXPECT_EQ(ReadAll(first), std::string("MZ\0program bytes", 16) +
                                mirolan::MakeInstallTrailer(R"({"channel_id":1})"))
      << "the input is never changed";
  EXPECT_EQ(Run(CONFIG_TOOL_PATH, {"read-trailer", second.string()}).out,
            "{\"channel_id\":2,\"app_id\":\"x\"}\n");
}

// The program is copied through a buffer, whatever its size, and the description's size is
// checked before it is read: a description past 1 MiB (here sparse files of 1 MiB + 1 byte and
// 2 GiB, which reading whole took gigabytes) is refused without a byte of it read.
TEST_F(ConfigTool, AppendTrailerChecksTheDescriptionsSizeFirstAndCopiesTheProgramInPieces) {
  // 5 MiB plus 123 bytes, a size that is no whole multiple of a power-of-two buffer.
  std::string program_bytes(5 * 1024 * 1024 + 123, '\0');
  for (size_t i = 0; i < program_bytes.size(); ++i) {
    // The i >> 12 term shifts the pattern every 4096 bytes, so a block written at the wrong offset
    // would not compare equal.
    program_bytes[i] = static_cast<char>(i * 131 + (i >> 12));
  }
  const std::string old_trailer = mirolan::MakeInstallTrailer(R"({"channel_id":1})");
  // The program already ends in a trailer, which the output must replace.
  const fs::path program = Write("big.exe", program_bytes + old_trailer);
  const fs::path out = root_ / "out.exe";
  const ToolRun made = Run(CONFIG_TOOL_PATH, {"append-trailer", program.string(),
                                              Write("b.json", R"({"channel_id":2})").string(),
                                              out.string()});
  ASSERT_EQ(made.code, 0) << made.err;
  // A plain bool check avoids printing two multi-megabyte strings on failure, which EXPECT_EQ
  // would do.
  EXPECT_TRUE(ReadAll(out) == program_bytes + mirolan::MakeInstallTrailer(R"({"channel_id":2})"));
  fs::remove(out);

  const std::string tool = "mirolan-config: ";
  // The two sizes are 1048577 bytes, one over the limit, and 2147483648 bytes.
  for (const uintmax_t size : {uintmax_t{(1 << 20) + 1}, uintmax_t{2} << 30}) {
    SCOPED_TRACE(size);
    const fs::path description = root_ / "huge.json";
    { std::ofstream(description) << "{"; }
    fs::resize_file(description, size);
    const ToolRun run = Run(CONFIG_TOOL_PATH, {"append-trailer", program.string(),
                                               description.string(), out.string()});
    // Exit 2 with a message giving the exact byte count and the 1048576-byte limit, and no output
    // file is made.
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err, tool + "the install description " + description.string() +
                           " is refused: it holds " + std::to_string(size) +
                           " bytes, more than the 1048576 an install description may have\n");
    EXPECT_FALSE(fs::exists(out));
    fs::remove(description);
  }
}

// Each unusable program, description or output exits with code 2 and a specific message, and
// writes no output file.
TEST_F(ConfigTool, AppendTrailerRefusesWhatTheInstallerCouldNotUseAndWritesNothing) {
  const fs::path program = Write("program.exe", "program bytes");
  // Opening a FIFO to read it waits for a writer that never comes.
  const fs::path fifo = root_ / "fifo.json";
  // A FIFO stands in for a description or program that is no regular file.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path good = Write("good.json", R"({"channel_id":1})");
  const fs::path existing = Write("existing.exe", "keep me");
  const fs::path out = root_ / "out.exe";
  struct Case {
    std::string name;
    fs::path program, description, output;
    std::string err;
  };
  const std::string tool = "mirolan-config: ";
  // Fields in order: name, program, description, output, expected stderr. An empty stderr means
  // the message ends in the parser's own text, which varies, so only its prefix is checked.
  const Case cases[] = {
      {"missing program", root_ / "nosuch.exe", good, out,
       tool + "cannot read the program " + (root_ / "nosuch.exe").string() +
           ": No such file or directory\n"},
      {"program is a folder", root_, good, out,
       tool + "cannot read the program " + root_.string() + ": it is a folder\n"},
      {"program is a device", "/dev/null", good, out,
       tool + "cannot read the program /dev/null: it is no regular file\n"},
      {"missing description", program, root_ / "nosuch.json", out,
       tool + "cannot read the install description " + (root_ / "nosuch.json").string() +
           ": No such file or directory\n"},
      {"description is a folder", program, root_, out,
       tool + "cannot read the install description " + root_.string() + ": it is a folder\n"},
      {"description is a FIFO", program, fifo, out,
       tool + "cannot read the install description " + fifo.string() + ": it is no regular file\n"},
      {"description is a device", program, "/dev/zero", out,
       tool + "cannot read the install description /dev/zero: it is no regular file\n"},
      {"program is a FIFO", fifo, good, out,
       tool + "cannot read the program " + fifo.string() + ": it is no regular file\n"},
      {"bad JSON", program, Write("bad.json", "{\"channel_id\":"), out, ""},
      {"wrong type", program, Write("type.json", R"({"channel_id":"12"})"), out, ""},
      {"no object", program, Write("array.json", "[1,2]"), out,
       tool + "the install description " + (root_ / "array.json").string() +
           " is refused: it is no JSON object\n"},
      {"empty", program, Write("empty.json", ""), out,
       tool + "the install description " + (root_ / "empty.json").string() +
           " is refused: it is empty\n"},
      {"existing output", program, good, existing,
       tool + "cannot make " + existing.string() + ": it exists (not overwritten)\n"},
      {"output over the program", program, good, program,
       tool + "cannot make " + program.string() + ": it exists (not overwritten)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = Run(CONFIG_TOOL_PATH, {"append-trailer", c.program.string(),
                                               c.description.string(), c.output.string()});
    EXPECT_EQ(run.code, 2);
    // The expected prefix names the description path and says the installer cannot parse it; the
    // parser's detail follows.
    if (c.err.empty()) {
      EXPECT_EQ(run.err.rfind(tool + "the install description " + c.description.string() +
                                  " is refused: the installer cannot parse it: ",
                              0),
                0u)
          << run.err;
    } else {
      EXPECT_EQ(run.err, c.err);
    }
    // Checks the usual output path. The two cases with other outputs are checked by the reads
    // after the loop.
    EXPECT_FALSE(fs::exists(out));
  }
  // Naming an existing file, or the program itself, as the output leaves it unchanged.
  EXPECT_EQ(ReadAll(existing), "keep me");
  EXPECT_EQ(ReadAll(program), "program bytes");
}

// read-trailer exits 2 when the file cannot be read, and 1 when it is readable but carries no
// valid trailer; stdout stays empty either way.
TEST_F(ConfigTool, ReadTrailerSaysWhyAFileCarriesNone) {
  struct Case {
    std::string name;
    fs::path file;
    int code;
    std::string err;
  };
  std::string damaged = "program" + mirolan::MakeInstallTrailer(R"({"channel_id":1})");
  damaged[8] = 'X';  // a byte of the description: its MD5 no longer matches
  const std::string tool = "mirolan-config: ";
  const fs::path fifo = root_ / "fifo.exe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Case cases[] = {
      {"missing", root_ / "nosuch.exe", 2,
       tool + "cannot read " + (root_ / "nosuch.exe").string() + ": No such file or directory\n"},
      {"folder", root_, 2, tool + "cannot read " + root_.string() + ": it is a folder\n"},
      {"FIFO", fifo, 2, tool + "cannot read " + fifo.string() + ": it is no regular file\n"},
      {"plain program", Write("plain.exe", std::string(100, 'p')), 1,
       tool + (root_ / "plain.exe").string() +
           " carries no install description: it ends in no install-description trailer\n"},
      {"short", Write("short.exe", "p"), 1,
       tool + (root_ / "short.exe").string() +
           " carries no install description: it is shorter than a trailer\n"},
      {"damaged", Write("damaged.exe", damaged), 1,
       tool + (root_ / "damaged.exe").string() +
           " carries no install description: its trailer's MD5 does not match its description\n"},
  };
  // Each case runs read-trailer on its file and compares the exit code and the exact stderr.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = Run(CONFIG_TOOL_PATH, {"read-trailer", c.file.string()});
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

// With no trailer and no source option, the configured and stored channel is 3000, client type is
// -1, the stored source is empty and an install_source_error is reported.
TEST_F(ConfigTool, WithoutTrailerDefaultsRemain) {
  const auto j = nlohmann::json::parse(Show({}));
  EXPECT_EQ(j["config"]["channel_id"], 3000);
  EXPECT_EQ(j["config"]["client_type"], -1);
  EXPECT_EQ(j["would_store"]["HKLM"]["ChannelId"], 3000);
  EXPECT_EQ(j["would_store"]["HKLM"]["InstallSource"], "");
  EXPECT_EQ(j["install_source_error"].get<std::string>().empty(), false);
}

}  // namespace
