// The bounds of transfer_limits.h on both transports: every request ends at its deadline
// however the server drips, neither download takes more than its ceiling, and a caller's stop
// flag ends a transfer on either transport.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "common/http/curl_helpers.h"
#include "common/http/winhttp_error.h"
#include "common/http/winhttp_helpers.h"
#include "platform/base/wide.h"
#include "platform/base/win32_error.h"
#include "tests/common/http/transfer_fixture.h"

namespace http_test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kCurlTimedOut = CURLE_OPERATION_TIMEDOUT;
constexpr int32_t kWinHttpTimedOut = static_cast<int32_t>(http::ERROR_WINHTTP_TIMEOUT);

class LimitsTransferTest : public TransferTest {
 protected:
  std::wstring Target() const { return platform::WideFromPath(scratch() / "t.bin"); }
};

TEST_F(LimitsTransferTest, EveryRequestEndsAtItsDeadline) {
  // The low-speed bound stays out of reach (a byte a second passes it), so only the deadline
  // can end these requests; without it each would last from twenty seconds to for ever.
  http::SetTransferLimits({.connect_timeout_seconds = 5,
                           .low_speed_bytes = 1,
                           .low_speed_seconds = 60,
                           .request_deadline_seconds = 1,
                           .file_deadline_seconds = 1});
  const std::filesystem::path upload = ServeFile("upload.bin", "payload");
  struct Case {
    const char* name;
    std::function<http::HttpResult()> call;
    int32_t error;
    const char* path;
  };
  const Case cases[] = {
      {"CurlPost, dripped body", [&] { return http::CurlPost(faults_.Url("/trickle"), "{}"); },
       kCurlTimedOut, "/trickle"},
      {"CurlPost, dripped head", [&] { return http::CurlPost(faults_.Url("/drip-head"), "{}"); },
       kCurlTimedOut, "/drip-head"},
      {"CurlDownload, dripped body",
       [&] { return http::CurlDownload(faults_.Url("/trickle"), scratch() / "t.bin"); },
       kCurlTimedOut, "/trickle"},
      {"CurlUploadFile, no answer",
       [&] { return http::CurlUploadFile(faults_.Url("/stall"), upload); }, kCurlTimedOut,
       "/stall"},
      {"WinHttpPost, dripped body",
       [&] { return http::WinHttpPost(faults_.Url("/trickle"), "{}", ""); }, kWinHttpTimedOut,
       "/trickle"},
      {"WinHttpPost, dripped head",
       [&] { return http::WinHttpPost(faults_.Url("/drip-head"), "{}", ""); }, kWinHttpTimedOut,
       "/drip-head"},
      {"WinHttpDownload, dripped body",
       [&] { return http::WinHttpDownload(faults_.Url("/trickle"), Target()); },
       kWinHttpTimedOut, "/trickle"},
      {"WinHttpDownload, no answer",
       [&] { return http::WinHttpDownload(faults_.Url("/stall"), Target()); }, kWinHttpTimedOut,
       "/stall"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = faults_.RequestCount(c.path);
    const auto started = Clock::now();
    const http::HttpResult result = c.call();
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(result.error_code, c.error);
    // The deadline covers the fallback's attempts together, not each of them.
    EXPECT_EQ(faults_.RequestCount(c.path) - before, 1);
    EXPECT_FALSE(std::filesystem::exists(scratch() / "t.bin"));
  }
}

// Both downloads stop at their ceiling: a body that passes it fails at once (not retried) and
// leaves no file.
TEST_F(LimitsTransferTest, DownloadsNeverPassTheirCeiling) {
  constexpr auto kTooLarge = static_cast<int32_t>(platform::ERROR_FILE_TOO_LARGE);
  struct Case {
    bool curl;
    const char* path;
    uint64_t ceiling;
    int32_t error;
  };
  const Case cases[] = {
      {false, "/no-length", 1000, kTooLarge},       {false, "/endless", 100000, kTooLarge},
      {false, "/body/5000", 4999, kTooLarge},       {false, "/body/5000", 5000, 0},
      {true, "/no-length", 1000, CURLE_FILESIZE_EXCEEDED},
      {true, "/endless", 100000, CURLE_FILESIZE_EXCEEDED},
      {true, "/body/5000", 4999, CURLE_FILESIZE_EXCEEDED},
      {true, "/body/5000", 5000, CURLE_OK},
  };
  const size_t entries = EntryCount(scratch());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.curl ? "curl " : "fallback ") + c.path + " " +
                 std::to_string(c.ceiling));
    const int before = faults_.RequestCount(c.path);
    const http::HttpResult result =
        c.curl ? http::CurlDownload(faults_.Url(c.path), scratch() / "t.bin", {nullptr, c.ceiling})
               : http::WinHttpDownload(faults_.Url(c.path), Target(), nullptr, std::nullopt,
                                       c.ceiling);
    EXPECT_EQ(result.error_code, c.error);
    EXPECT_EQ(faults_.RequestCount(c.path) - before, 1) << "a body too large is not retried";
    if (c.error == 0) {
      EXPECT_EQ(ReadFile(scratch() / "t.bin").size(), 5000u);
      std::filesystem::remove(scratch() / "t.bin");
    }
    EXPECT_EQ(EntryCount(scratch()), entries) << "no file, no temporary file";
  }
}

// A caller's stop flag ends a transfer that nothing else would end for a minute (default
// limits): set once the server has the request, it ends each with the "cancelled" code of its
// transport, and the download leaves no file.
TEST_F(LimitsTransferTest, StopFlagEndsTheTransferAndLeavesNoFile) {
  constexpr int32_t kCurlAborted = CURLE_ABORTED_BY_CALLBACK;
  constexpr int32_t kWinHttpCancelled =
      static_cast<int32_t>(http::ERROR_WINHTTP_OPERATION_CANCELLED);
  std::atomic<bool> stop{false};
  struct Case {
    const char* name;
    const char* path;
    std::function<http::HttpResult()> call;
    int32_t error;
  };
  const Case cases[] = {
      {"CurlPostWithHeaders, no answer", "/stall",
       [&] { return http::CurlPostWithHeaders(faults_.Url("/stall"), "{}", {}, {&stop, {}}); },
       kCurlAborted},
      {"CurlDownload, dripped body", "/drip",
       [&] { return http::CurlDownload(faults_.Url("/drip"), scratch() / "t.bin", {&stop, {}}); },
       kCurlAborted},
      {"WinHttpDownload, dripped body", "/drip",
       [&] {
         return http::WinHttpDownload(faults_.Url("/drip"), Target(), nullptr, std::nullopt,
                                      std::nullopt, &stop);
       },
       kWinHttpCancelled},
      {"WinHttpDownload, no answer", "/stall",
       [&] {
         return http::WinHttpDownload(faults_.Url("/stall"), Target(), nullptr, std::nullopt,
                                      std::nullopt, &stop);
       },
       kWinHttpCancelled},
  };
  const size_t entries = EntryCount(scratch());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stop.store(false);
    const int before = faults_.RequestCount(c.path);
    std::thread stopper([&] {
      while (faults_.RequestCount(c.path) == before) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      stop.store(true);
    });
    const http::HttpResult result = c.call();
    stopper.join();
    EXPECT_EQ(result.error_code, c.error);
    EXPECT_EQ(faults_.RequestCount(c.path) - before, 1) << "no further attempt once stopped";
    EXPECT_EQ(EntryCount(scratch()), entries) << "no file, no temporary file";
  }
}

}  // namespace
}  // namespace http_test
