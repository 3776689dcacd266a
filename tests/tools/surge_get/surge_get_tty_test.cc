// surge-get on a pseudo-terminal, as a person runs it: the progress line redrawn in place and
// ended with a newline, none with --quiet, and Ctrl-C stopping a slow download with exit 130,
// its resume data kept, so that the same command finishes it byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/http_test_server/http_test_server.h"
#include "tests/support/test_util/captured_run.h"
#include "tests/support/test_util/pty_child.h"
#include "tests/surge/test_util.h"

namespace {

using namespace std::chrono_literals;
using test_support::PtyChild;

// One drawn state of the progress line: " 42%  1.2 MiB / 3.0 MiB  400.0 KiB/s  0:05 left".
const std::regex kProgress(
    R"(^ {0,2}\d{1,3}%  \d+(\.\d)? (B|KiB|MiB) / \d+(\.\d)? (B|KiB|MiB)  )"
    R"((\d+(\.\d)? (B|KiB|MiB)|-- B)/s  (\d+:\d\d|--:--) left *$)");

// The states drawn before the first newline, in order (each begins with a carriage return).
std::vector<std::string> DrawnStates(const std::string& output) {
  std::vector<std::string> states;
  const std::string line = output.substr(0, output.find('\n'));
  size_t at = 0;
  while ((at = line.find('\r', at)) != std::string::npos) {
    const size_t end = line.find('\r', at + 1);
    std::string state = line.substr(at + 1, end == std::string::npos ? end : end - at - 1);
    if (!state.empty()) states.push_back(state);
    at = at + 1;
  }
  return states;
}

class SurgeGetTty : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()); }

  void Serve(const std::string& content, int64_t rate) {
    http_test::Resource r;
    r.body = content;
    r.rate_limit_bps = rate;
    server_.AddResource("/f", r);
  }

  http_test::HttpTestServer server_;
  surge_test::TempDir dir_;
  const std::string target_ = dir_.File("f.bin");
};

TEST_F(SurgeGetTty, ProgressLineIsRedrawnInPlaceAndEndsWithANewline) {
  const std::string content = http_test::MakeContent(1500000, 3);
  Serve(content, 600000);
  PtyChild child;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(child.Start({SURGE_GET_BIN, server_.Url("/f"), target_}));
  EXPECT_EQ(child.Wait(30s), 0) << child.output();
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  const std::string& shown = child.output();
  std::vector<std::string> states = DrawnStates(shown);
  ASSERT_GE(states.size(), 3u) << shown;
  for (const std::string& state : states) EXPECT_TRUE(std::regex_match(state, kProgress)) << state;
  // Drawn from the twice-a-second tick, not from every write.
  EXPECT_LE(static_cast<double>(states.size()), 2 * seconds + 3) << shown;
  EXPECT_EQ(states.back().rfind("100%  1.4 MiB / 1.4 MiB", 0), 0u) << states.back();
  EXPECT_TRUE(std::regex_search(shown, std::regex(R"(\d+(\.\d)? (KiB|MiB)/s)"))) << shown;
  // The line is ended before the result line, which the terminal shows on a line of its own.
  EXPECT_NE(shown.find(" left\r\nSUCCESSED 0\r\n"), std::string::npos) << shown;
  EXPECT_TRUE(surge_test::ReadFile(target_) == content);
}

TEST_F(SurgeGetTty, QuietShowsOnlyTheResult) {
  Serve(http_test::MakeContent(600000, 4), 600000);
  PtyChild child;
  ASSERT_TRUE(child.Start({SURGE_GET_BIN, "--quiet", server_.Url("/f"), target_}));
  EXPECT_EQ(child.Wait(30s), 0);
  EXPECT_EQ(child.output(), "SUCCESSED 0\r\n");
}

TEST_F(SurgeGetTty, CtrlCStopsKeepsTheResumeDataAndTheSameCommandFinishes) {
  const std::string content = http_test::MakeContent(4000000, 5);
  Serve(content, 400000);
  PtyChild child;
  ASSERT_TRUE(child.Start({SURGE_GET_BIN, server_.Url("/f"), target_}));
  // Wait for a measured speed, so that bytes have been received.
  ASSERT_TRUE(child.ReadUntil(
      [](const std::string& shown) {
        return std::regex_search(shown, std::regex(R"(\d (KiB|MiB)/s)"));
      },
      20s))
      << child.output();
  ASSERT_TRUE(child.Type("\x03"));
  EXPECT_EQ(child.Wait(20s), 130) << child.output();
  const std::string& shown = child.output();
  EXPECT_NE(shown.find("\r\nCANCELED 12\r\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("surge-get: interrupted; run the same command again to resume"),
            std::string::npos)
      << shown;
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"f.bin.surge", "f.bin.surgeindex"}));

  // The same command again, served at full speed: it asks only for the bytes it lacks.
  Serve(content, 0);
  server_.ResetCounters();
  surge_test::TempDir scratch;
  test_support::CapturedRun again =
      test_support::RunCaptured({SURGE_GET_BIN, server_.Url("/f"), target_}, scratch.path());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "SUCCESSED 0\n");
  EXPECT_TRUE(surge_test::ReadFile(target_) == content);
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"f.bin"});
  bool ranged = false;
  for (const auto& request : server_.Requests()) {
    if (request.method != "GET") continue;
    ranged = true;
    EXPECT_TRUE(std::regex_match(request.range, std::regex(R"(bytes=[1-9]\d*-3999999)")))
        << request.range;
  }
  EXPECT_TRUE(ranged);
  EXPECT_LT(server_.BodyBytesSent(), static_cast<int64_t>(content.size()));
}

}  // namespace
