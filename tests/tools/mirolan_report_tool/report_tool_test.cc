// mirolan-report-tool as people and scripts use it: an event encoded with the service's public
// key, decoded with its private key, answered, the answer read back; and the refusals with
// their exit codes.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/env/build_version.h"
#include "telvor_sdk/packet/request_packing.h"
#include "tests/support/test_util/captured_run.h"
#include "tests/support/test_util/pty_child.h"
#include "tests/support/test_util/temp_dir.h"
#include "tests/telvor_sdk/test_rsa_keys.h"

namespace {

namespace fs = std::filesystem;
using test_support::CapturedRun;

// An app key of the form the service knows: 16 upper-case letters and digits.
const std::string kKey = "APPKEY0123456789";

// Each test writes a fresh RSA key pair as PEM files in dir_. Tool runs the binary through
// RunCaptured with scratch_.
class ReportTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty path means the temporary folder could not be made.
    ASSERT_FALSE(dir_.path().empty());
    const telvor_test::RsaPemPair keys = telvor_test::MakeRsaPemPair();
    std::ofstream(public_pem_) << keys.public_pem;
    std::ofstream(private_pem_) << keys.private_pem;
  }
  CapturedRun Tool(std::vector<std::string> args) {
    args.insert(args.begin(), REPORT_TOOL_BIN);
    return test_support::RunCaptured(args, scratch_.path());
  }
  std::string Path(const char* name) const { return (dir_.path() / name).string(); }

  test_support::TempDir dir_{"report-tool"};
  test_support::TempDir scratch_{"report-tool-run"};
  // Declared after dir_, so dir_ already exists when Path builds these names.
  const std::string public_pem_ = Path("service.pub.pem");
  const std::string private_pem_ = Path("service.pem");
};

// The event code and JSON parameters come last. --time-ms fixes the event time that decode later
// shows.
TEST_F(ReportTool, EncodeDecodeReplyAndReadReply) {
  const CapturedRun encoded =
      Tool({"encode", "--public-key", public_pem_, "--app-key", "APPKEY0123456789", "--time-ms",
            "1700000000000", "--out", Path("frame.bin"), "dt_clck",
            R"({"card": "install", "note": "a=b&c"})"});
  ASSERT_EQ(encoded.status, 0) << encoded.err;

  const CapturedRun decoded = Tool({"decode", "--private-key", private_pem_, Path("frame.bin")});
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  const nlohmann::json request = nlohmann::json::parse(decoded.out);
  EXPECT_EQ(request["app_key"], "APPKEY0123456789");
  EXPECT_EQ(request["header"]["cmd"], "request_v2");
  // 172 characters is the base64 length of 128 bytes, one block under the 1024-bit key the tool
  // requires.
  EXPECT_EQ(request["header"]["tvr_key"].get<std::string>().size(), 172u);
  ASSERT_EQ(request["events"].size(), 1u);
  EXPECT_EQ(request["events"][0]["event_code"], "dt_clck");
  EXPECT_EQ(request["events"][0]["time_ms"], 1700000000000);
  // Values are percent-encoded when packed, so '=' shows as %3D and '&' as %26, and decode prints
  // them as packed.
  EXPECT_EQ(request["events"][0]["params"]["note"], "a%3Db%26c");

  // Answers the request frame with result -1. read-reply is then given that same request frame
  // beside the answer file.
  const CapturedRun replied =
      Tool({"reply", "--private-key", private_pem_, "--request", Path("frame.bin"), "--result",
            "-1", "--out", Path("reply.bin")});
  ASSERT_EQ(replied.status, 0) << replied.err;
  const CapturedRun read = Tool({"read-reply", "--private-key", private_pem_, "--request",
                                 Path("frame.bin"), Path("reply.bin")});
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(nlohmann::json::parse(read.out)["result"], -1);
}

TEST_F(ReportTool, TextThatIsNotUtf8IsPrintedReplacedNeverRefused) {
  const std::string public_pem = [&] {
    std::ifstream in(public_pem_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  telvor::SessionKeyRecord key;
  ASSERT_TRUE(telvor::GenerateSessionKey(key, public_pem));
  std::string frame;
  // Packs in-process, with a session key made from the public PEM, an event code and a parameter
  // that are not valid UTF-8.
  ASSERT_TRUE(telvor::PackRequest("K", key, "e\xFF", {{"bad\xC3", "\xC3\x28"}}, frame));
  std::ofstream(Path("bad.bin"), std::ios::binary) << frame;
  const CapturedRun decoded = Tool({"decode", "--private-key", private_pem_, Path("bad.bin")});
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  const nlohmann::json request = nlohmann::json::parse(decoded.out);
  // Decode swaps each bad sequence for U+FFFD. That covers the lone 0xFF, and 0xC3, whose next
  // byte '(' is no continuation byte, so the '(' itself survives.
  EXPECT_EQ(request["events"][0]["event_code"], "e\xEF\xBF\xBD");
  EXPECT_EQ(request["events"][0]["params"]["bad\xEF\xBF\xBD"], "\xEF\xBF\xBD(");
}

TEST_F(ReportTool, RefusalsAndTheirExitCodes) {
  // A good frame, used to make a truncated copy and as a file that holds no answer for read-reply.
  ASSERT_EQ(Tool({"encode", "--public-key", public_pem_, "--app-key", kKey, "--out",
                  Path("frame.bin"), "e"})
                .status,
            0);
  {
    std::ifstream in(Path("frame.bin"), std::ios::binary);
    const std::string frame(std::istreambuf_iterator<char>(in), {});
    // Drops the last three bytes, so decode must reject cut.bin with exit 1.
    std::ofstream(Path("cut.bin"), std::ios::binary) << frame.substr(0, frame.size() - 3);
  }
  std::ofstream(Path("junk.pem")) << "not a key";
  EXPECT_EQ(Tool({"--version"}).out, "mirolan-report-tool " + std::string(kBuildVersion) + "\n");
  // rfind from position 0 checks that the help text starts with the usage line.
  EXPECT_EQ(Tool({"--help"}).out.rfind("usage: mirolan-report-tool", 0), 0u);
  // Each refusal: the arguments, the exit status, and what the standard error holds.
  struct Refusal {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // Exit 2 marks a bad command line, key, app key or file. Exit 1 marks input that was read but
  // cannot be packed or opened, such as an empty event code or a truncated frame. An option
  // followed by another option counts as missing its value. App keys must be exactly 16 upper-case
  // letters or digits.
  const Refusal cases[] = {
      {{}, 2, "usage: mirolan-report-tool"},
      {{"--frob"}, 2, "mirolan-report-tool: unknown option '--frob'; see mirolan-report-tool --help\n"},
      {{"frob"}, 2, "unknown command frob"},
      {{"encode", "--public-key", public_pem_, "e"}, 2, "--app-key KEY is required"},
      {{"encode", "--public-key", public_pem_, "--app-key", kKey, "--frob", "1", "e"},
       2,
       "mirolan-report-tool: encode: unknown option '--frob'; see mirolan-report-tool --help\n"},
      {{"encode", "--public-key", "--app-key", kKey, "e"},
       2,
       "mirolan-report-tool: encode: option --public-key needs a value; see "
       "mirolan-report-tool --help\n"},
      {{"encode", "--public-key", public_pem_, "--app-key", kKey, "e", "[1]"},
       2,
       "PARAMS must be a JSON object"},
      {{"encode", "--public-key", public_pem_, "--app-key", kKey, "e", R"({"n": 1})"},
       2,
       "parameter n is not a text"},
      {{"encode", "--public-key", Path("junk.pem"), "--app-key", kKey, "e"},
       2,
       "holds no 1024-bit RSA public key"},
      {{"encode", "--public-key", Path("missing.pem"), "--app-key", kKey, "e"}, 2, "cannot read"},
      {{"encode", "--public-key", public_pem_, "--app-key", kKey, ""}, 1, "cannot be packed"},
      {{"encode", "--public-key", public_pem_, "--app-key", "bad", "e"},
       2,
       "bad --app-key bad (16 upper-case letters A-Z and digits 0-9)"},
      {{"encode", "--public-key", public_pem_, "--app-key", "appkey0123456789", "e"},
       2,
       "bad --app-key appkey0123456789"},
      {{"encode", "--public-key", public_pem_, "--app-key", "APPKEY01234567890", "e"},
       2,
       "bad --app-key APPKEY01234567890"},
      {{"decode", "--private-key", private_pem_, Path("nope.bin")},
       2,
       "mirolan-report-tool: cannot read " + Path("nope.bin") + ": No such file or directory\n"},
      {{"decode", "--private-key", private_pem_, dir_.path().string()},
       2,
       "mirolan-report-tool: cannot read " + dir_.path().string() + ": it is a folder\n"},
      {{"encode", "--public-key", public_pem_, "--app-key", kKey, "--out",
        (dir_.path() / "no" / "f.bin").string(), "e"},
       2,
       "mirolan-report-tool: cannot write " + (dir_.path() / "no" / "f.bin").string() +
           ": No such file or directory\n"},
      {{"decode", "--private-key", public_pem_, Path("frame.bin")}, 2, "holds no RSA private key"},
      {{"decode", "--private-key", private_pem_, Path("cut.bin")},
       1,
       "is no request frame this key opens"},
      {{"read-reply", "--private-key", private_pem_, "--request", Path("frame.bin"),
        Path("frame.bin")},
       1,
       "holds no answer"},
      {{"reply", "--private-key", private_pem_}, 2, "--request FRAME expected"},
  };
  for (const Refusal& c : cases) {
    const CapturedRun run = Tool(c.args);
    // An empty argument list is labelled (none) in failure messages.
    const std::string name = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(run.status, c.status) << name << ": " << run.err;
    // No refusal may write anything to standard output.
    EXPECT_TRUE(run.out.empty()) << name;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << name << ": " << run.err;
  }
}

// A frame is binary: on a terminal (here a pseudo-terminal, as a person runs the tool) the
// commands that make one refuse to print it and point to --out or a pipe, printing none of its
// bytes; with --out the frame goes to the file as ever.
TEST_F(ReportTool, FramesAreNeverWrittenToATerminal) {
  // frame.bin is the request the reply case answers.
  ASSERT_EQ(Tool({"encode", "--public-key", public_pem_, "--app-key", kKey, "--out",
                  Path("frame.bin"), "e"})
                .status,
            0);
  // The terminal turns each newline into \r\n, so the expected text ends that way.
  const std::string refusal =
      "mirolan-report-tool: the frame is binary and the standard output is a terminal; write "
      "it to a file with --out FILE or into a pipe\r\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string shown;  // what the terminal shows
    std::string file;   // a file the command writes, or empty
  };
  // '--out -' means standard output and is refused like a missing --out, and reply is refused the
  // same way. Only a named file succeeds, and then the terminal shows nothing.
  const Case cases[] = {
      {{"encode", "--public-key", public_pem_, "--app-key", kKey, "e"}, 2, refusal, ""},
      {{"encode", "--public-key", public_pem_, "--app-key", kKey, "--out", "-", "e"},
       2,
       refusal,
       ""},
      {{"reply", "--private-key", private_pem_, "--request", Path("frame.bin")}, 2, refusal, ""},
      {{"encode", "--public-key", public_pem_, "--app-key", kKey, "--out", Path("tty.bin"), "e"},
       0,
       "",
       Path("tty.bin")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + std::to_string(c.args.size()));
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), REPORT_TOOL_BIN);
    // PtyChild runs the tool with a pseudo-terminal as its terminal and keeps what it shows. Wait
    // gives the exit status within 30 seconds.
    test_support::PtyChild child;
    ASSERT_TRUE(child.Start(argv));
    EXPECT_EQ(child.Wait(std::chrono::seconds(30)), c.status);
    EXPECT_EQ(child.output(), c.shown);
    if (!c.file.empty()) {
      // The frame reached the file although standard output is a terminal.
      EXPECT_GT(fs::file_size(c.file), 0u);
    }
  }
}

}  // namespace
