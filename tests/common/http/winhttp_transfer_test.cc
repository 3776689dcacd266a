// The fallback transport against the real back end and the fault server.
#include <gtest/gtest.h>

#include "common/http/staged_file.h"
#include "common/http/winhttp_error.h"
#include "common/http/winhttp_fetcher.h"
#include "common/http/winhttp_helpers.h"
#include "platform/base/wide.h"
#include "platform/base/win32_error.h"
#include "tests/common/http/transfer_fixture.h"

namespace http_test {
namespace {

using http::WinHttpDownload;
using http::WinHttpFetcher;
using http::WinHttpPost;
using test_support::HeaderCount;
using test_support::HeaderValue;

// Fixture for the fallback transport; its helpers turn UTF-8 text and scratch paths into the wide
// strings the WinHttp calls take.
class WinHttpTransferTest : public TransferTest {
 protected:
  std::wstring Wide(const std::string& text) { return platform::Utf8ToWide(text); }
  std::wstring Target(const std::string& name) { return platform::WideFromPath(scratch() / name); }
  // A short receive bound, so a silent server ends an attempt quickly.
  static http::WinHttpTimeouts Quick() {
    return {.resolve_ms = 0, .connect_ms = 2000, .send_ms = 2000, .receive_ms = 300};
  }
};

// Counts how often "\r\n" followed by name occurs in a raw request head; the request line never
// matches. Because name may include the value, e.g. "Content-Length: 7", only lines that start
// with exactly that text count.
int HeadLines(const std::string& head, const std::string& name) {
  int count = 0;
  for (size_t at = head.find("\r\n" + name); at != std::string::npos;
       at = head.find("\r\n" + name, at + 1)) {
    ++count;
  }
  return count;
}

TEST_F(WinHttpTransferTest, WinHttpPost_SendsItsHeaderLinesAndReturnsUtf8Text) {
  // The reply holds non-ASCII text, so the check below shows the body comes back as UTF-8 bytes
  // that parse to the same characters.
  StartBackend({{"replies",
                 {{"/v3/dezod_client_update",
                   {{"body", {{"code", 0}, {"text", "\u4e2d\u6587"}}},
                    {"content_type", "application/json; charset=utf-8"}}}}}});
  const std::string body = R"({"guid":"abc"})";
  const auto result = WinHttpPost(backend_.Url("/v3/dezod_client_update"), body, "");
  EXPECT_EQ(result.http_code, 200);
  EXPECT_EQ(result.error_code, 0);
  EXPECT_EQ(nlohmann::json::parse(result.body)["text"], "\u4e2d\u6587");

  const auto requests = backend_.Requests(1);
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request["method"], "POST");
  EXPECT_EQ(request["body"], body);
  // Exactly one Content-Length equal to the body size, and no Vod-Access-Businessid header at all.
  EXPECT_EQ(HeaderCount(request, "Content-Length"), 1);
  EXPECT_EQ(HeaderValue(request, "Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(HeaderValue(request, "Ual-Access-Businessid"), "pc_qzp");
  EXPECT_EQ(HeaderCount(request, "Vod-Access-Businessid"), 0);
  EXPECT_EQ(HeaderValue(request, "User-Agent"), "mirolan_install");

  // The server library drops empty header values, so the empty content type is read raw.
  WinHttpPost(faults_.Url("/status/200"), body, "");
  const auto heads = faults_.RequestHeads();
  ASSERT_EQ(heads.size(), 1u);
  // The appended "\r\n" lets the last header line match too, and the "\r\n" ending the searched
  // text means only a Content-Type line with an empty value is counted.
  EXPECT_EQ(HeadLines(heads[0] + "\r\n", "Content-Type: \r\n"), 1) << heads[0];
}

TEST_F(WinHttpTransferTest, WinHttpPost_ContentTypeIsPassedOn) {
  StartBackend();
  WinHttpPost(backend_.Url("/pcqzpopen/dezod_recall"), "{}", "application/json");
  const auto requests = backend_.Requests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(HeaderValue(requests[0], "Content-Type"), "application/json");
}

TEST_F(WinHttpTransferTest, WinHttpPost_ErrorStatusIsAResponseNotRetried) {
  // A 500 is still an answer: status and body come back, error_code stays 0 and the server sees a
  // single request.
  const auto result = WinHttpPost(faults_.Url("/status/500"), "{}", "");
  EXPECT_EQ(result.http_code, 500);
  EXPECT_EQ(result.error_code, 0);
  EXPECT_EQ(result.body, "status 500");
  EXPECT_EQ(faults_.RequestCount("/status/500"), 1);
}

TEST_F(WinHttpTransferTest, WinHttpPost_NoAnswerIsTriedThreeTimesWithFreshHeaders) {
  // /close gives no answer; the three requests each carry one Content-Length of 7, the length of
  // {"a":1}, and one business id line, so headers are not piled up across attempts.
  const auto result = WinHttpPost(faults_.Url("/close"), "{\"a\":1}", "");
  // Without an answer, http_code is reported as 404 and error_code holds the WinHTTP error.
  EXPECT_EQ(result.http_code, 404);
  EXPECT_EQ(result.error_code, static_cast<int32_t>(http::ERROR_WINHTTP_INVALID_SERVER_RESPONSE));
  EXPECT_TRUE(result.body.empty());
  ASSERT_EQ(faults_.RequestCount("/close"), 3);
  for (const auto& head : faults_.RequestHeads()) {
    EXPECT_EQ(HeadLines(head, "Content-Length: 7"), 1) << head;
    EXPECT_EQ(HeadLines(head, "Ual-Access-Businessid: pc_qzp"), 1) << head;
  }
}

TEST_F(WinHttpTransferTest, WinHttpPost_NoServerGives404AndCannotConnect) {
  // ClosedPortUrl names a port with no listener, so the connect itself fails.
  const auto result = WinHttpPost(ClosedPortUrl("/x"), "{}", "");
  EXPECT_EQ(result.http_code, 404);
  EXPECT_EQ(result.error_code, static_cast<int32_t>(http::ERROR_WINHTTP_CANNOT_CONNECT));
}

TEST_F(WinHttpTransferTest, WinHttpDownload_StoresBodiesWholeAndReportsProgress) {
  StartBackend();
  // Sizes include 10240 and 10241, one byte apart, plus 1 byte and 3 MiB (3145728 bytes); each
  // size also seeds its own content.
  for (size_t size : {size_t{1}, size_t{10240}, size_t{10241}, size_t{3} << 20}) {
    SCOPED_TRACE(size);
    const std::string content = RandomBytes(size, static_cast<unsigned>(size));
    ServeFile("f.bin", content);
    std::vector<double> progress;
    const auto target = Target("f.bin");
    const auto result = WinHttpDownload(backend_.Url("/files/f.bin"), target,
                                        [&](double percent) { progress.push_back(percent); });
    EXPECT_EQ(result.http_code, 200);
    EXPECT_EQ(result.error_code, 0);
    EXPECT_TRUE(result.body.empty());
    EXPECT_EQ(ReadFile(scratch() / "f.bin"), content);
    // At least two calls, the first 0, the last 100, never going down.
    ASSERT_GE(progress.size(), 2u);
    EXPECT_DOUBLE_EQ(progress.front(), 0.0);
    EXPECT_DOUBLE_EQ(progress.back(), 100.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  }
}

TEST_F(WinHttpTransferTest, WinHttpDownload_WithoutContentLengthGivesNoProgress) {
  int calls = 0;
  const auto result =
      WinHttpDownload(faults_.Url("/no-length"), Target("n.bin"), [&](double) { ++calls; });
  EXPECT_EQ(result.http_code, 200);
  EXPECT_EQ(result.error_code, 0);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(ReadFile(scratch() / "n.bin").size(), 5000u);
}

TEST_F(WinHttpTransferTest, WinHttpDownload_FollowsRedirectsItself) {
  ServeFile("store.7z", "payload");
  StartBackend({{"redirects", {{"/old/store.7z", {{"to", "{base}/files/store.7z"}, {"status", 301}}}}}});
  // Both a configured 301 and a chain through /redirect/10 must end at the served file; the same
  // chain with 11 is refused in the failure table below.
  for (const std::string path : {"/old/store.7z", "/redirect/10/files/store.7z"}) {
    SCOPED_TRACE(path);
    const auto result = WinHttpDownload(backend_.Url(path), Target("s.7z"));
    EXPECT_EQ(result.http_code, 200);
    EXPECT_EQ(result.error_code, 0);
    EXPECT_EQ(ReadFile(scratch() / "s.7z"), "payload");
  }
}

TEST_F(WinHttpTransferTest, WinHttpDownload_FailuresLeaveTargetAsItWas) {
  struct Case {
    std::string url;
    int http_code;
    uint32_t error;
    int requests;  // at the fault server, -1: not counted
    std::string counted_path;
  };
  ServeFile("store.7z", "data");
  StartBackend();
  // Request counts come from the table: /redirect-loop reaches the fault server 33 times,
  // /redirect-ftp and /close three times, the rest once; /status/404 and /body/0 report no error
  // yet must still leave the target untouched.
  const Case cases[] = {
      {faults_.Url("/redirect-loop"), 404, http::ERROR_WINHTTP_REDIRECT_FAILED, 33, "/redirect-loop"},
      {faults_.Url("/redirect-ftp"), 404, http::ERROR_WINHTTP_REDIRECT_FAILED, 3, "/redirect-ftp"},
      {backend_.Url("/redirect/11/files/store.7z"), 404, http::ERROR_WINHTTP_REDIRECT_FAILED, -1, ""},
      {faults_.Url("/status/404"), 404, 0, 1, "/status/404"},
      {faults_.Url("/body/0"), 200, 0, 1, "/body/0"},
      {faults_.Url("/cut"), 200, http::ERROR_WINHTTP_CONNECTION_ERROR, 1, "/cut"},
      {faults_.Url("/close"), 404, http::ERROR_WINHTTP_INVALID_SERVER_RESPONSE, 3, "/close"},
  };
  const auto folder = scratch() / "downloads";
  std::filesystem::create_directories(folder);
  const auto target = folder / "target.7z";
  // The target holds "previous" before every case, so any write, truncation or stray file shows up
  // in the two checks below.
  std::ofstream(target) << "previous";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto result = WinHttpDownload(c.url, platform::WideFromPath(target));
    EXPECT_EQ(result.http_code, c.http_code);
    EXPECT_EQ(result.error_code, static_cast<int32_t>(c.error));
    EXPECT_EQ(ReadFile(target), "previous");
    // One entry means only target.7z is in the folder: no temporary or partial file was left.
    EXPECT_EQ(EntryCount(folder), 1u);
    if (c.requests >= 0) {
      EXPECT_EQ(faults_.RequestCount(c.counted_path), c.requests);
    }
  }
}

TEST_F(WinHttpTransferTest, WinHttpDownload_SilentServerTimesOutOnEveryAttempt) {
  // No progress callback; Quick's 300 ms receive bound ends each of the three attempts at the
  // silent server.
  const auto result = WinHttpDownload(faults_.Url("/stall"), Target("t.bin"), nullptr, Quick());
  EXPECT_EQ(result.http_code, 404);
  EXPECT_EQ(result.error_code, static_cast<int32_t>(http::ERROR_WINHTTP_TIMEOUT));
  EXPECT_EQ(faults_.RequestCount("/stall"), 3);
  EXPECT_FALSE(std::filesystem::exists(scratch() / "t.bin"));
}

TEST_F(WinHttpTransferTest, WinHttpDownload_StallInTheBodyFailsWithoutFile) {
  // The status line arrives but the body stalls, so the result keeps 200 while error_code reports
  // the failure and no file is made.
  const auto result = WinHttpDownload(faults_.Url("/stall-body"), Target("t.bin"), nullptr, Quick());
  EXPECT_EQ(result.http_code, 200);
  EXPECT_NE(result.error_code, 0);
  EXPECT_FALSE(std::filesystem::exists(scratch() / "t.bin"));
}

TEST_F(WinHttpTransferTest, WinHttpDownload_TrickleBelowLowSpeedIsGivenUp) {
  // /trickle sends fewer than low_speed_bytes within low_speed_seconds, which is reported as a
  // timeout; TearDown restores the saved limits.
  http::SetTransferLimits({.connect_timeout_seconds = 5, .low_speed_bytes = 100, .low_speed_seconds = 1});
  const auto result = WinHttpDownload(faults_.Url("/trickle"), Target("t.bin"));
  EXPECT_EQ(result.error_code, static_cast<int32_t>(http::ERROR_WINHTTP_TIMEOUT));
  EXPECT_FALSE(std::filesystem::exists(scratch() / "t.bin"));
}

TEST_F(WinHttpTransferTest, WinHttpDownload_UnwritableFolderSendsNothing) {
  // The folder "no" does not exist, so the target cannot be opened; this is found before any
  // request, which is why the server counts none.
  const auto result =
      WinHttpDownload(faults_.Url("/body/10"), platform::WideFromPath(scratch() / "no" / "x.bin"));
  EXPECT_EQ(result.http_code, 404);
  EXPECT_EQ(result.error_code, static_cast<int32_t>(platform::ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(faults_.RequestCount("/body/10"), 0);
}

TEST_F(WinHttpTransferTest, Fetcher_MethodAndUrlRules) {
  struct Case {
    std::wstring url;
    std::wstring method;
    bool answered;
    uint32_t error;
    int requests;
  };
  // Only GET and POST, in all upper or all lower case, are sent; mixed case and other verbs fail
  // with 87 and an empty URL with 3, while an ftp URL, a 260-character host and a 1300-character
  // query fail with last_error 0, none of them sending a request.
  const std::wstring url = Wide(faults_.Url("/body/5"));
  const std::wstring long_host = L"http://" + std::wstring(260, L'a') + L"/x";
  const Case cases[] = {
      {url, L"GET", true, 0, 1},
      {url, L"get", true, 0, 1},
      {url, L"POST", true, 0, 1},
      {url, L"post", true, 0, 1},
      {url, L"Get", false, 87, 0},
      {url, L"PUT", false, 87, 0},
      {L"", L"GET", false, 3, 0},
      {L"ftp://127.0.0.1/x", L"GET", false, 0, 0},
      {long_host, L"GET", false, 0, 0},
      {url + L"?" + std::wstring(1300, L'q'), L"GET", false, 0, 0},
  };
  // seen sums each row's expected requests, since the server's count for /body/5 runs across the
  // whole loop.
  int seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.method) + " " + platform::WideToUtf8(c.url.substr(0, 40)));
    WinHttpFetcher fetcher(c.url, nullptr);
    EXPECT_EQ(fetcher.Send(false, c.method), c.answered);
    EXPECT_EQ(fetcher.last_error(), c.error);
    // StatusCode is text, and a send that got no answer reads as 404.
    EXPECT_EQ(fetcher.StatusCode(), c.answered ? L"200" : L"404");
    seen += c.requests;
    EXPECT_EQ(faults_.RequestCount("/body/5"), seen);
  }
}

TEST_F(WinHttpTransferTest, Fetcher_TextGetCutShortIsTriedThreeTimes) {
  // A text GET whose HTML is cut short fails with ERROR_INVALID_DATA after three requests.
  WinHttpFetcher get(Wide(faults_.Url("/html-cut")), nullptr);
  EXPECT_FALSE(get.Send(false, L"GET"));
  EXPECT_EQ(get.last_error(), platform::ERROR_INVALID_DATA);
  EXPECT_EQ(faults_.RequestCount("/html-cut"), 3);

  // Binary mode and POST take the same text as it is.
  WinHttpFetcher binary(Wide(faults_.Url("/html-cut")), nullptr);
  EXPECT_TRUE(binary.Send(true, L"GET"));
  EXPECT_EQ(binary.response_body(), "<html><body>never closed");
  WinHttpFetcher post(Wide(faults_.Url("/html-cut")), nullptr);
  EXPECT_TRUE(post.Send(false, L"POST"));
  EXPECT_EQ(post.response_text(), L"<html><body>never closed");
  // One request each for binary and POST brings the count from 3 to 5, so neither is retried.
  EXPECT_EQ(faults_.RequestCount("/html-cut"), 5);
}

TEST_F(WinHttpTransferTest, Fetcher_ParsesCharsetLengthAndCookies) {
  test_support::ScopedEnv acp("MIROLAN_ACP", "GBK");
  WinHttpFetcher gbk(Wide(faults_.Url("/gbk")), nullptr);
  ASSERT_TRUE(gbk.Send(false, L"GET"));
  EXPECT_EQ(gbk.charset(), L"gbk");
  // Four bytes are the two characters in GBK, two bytes each, which response_text decodes.
  EXPECT_EQ(gbk.content_length(), 4u);
  EXPECT_EQ(gbk.response_text(), L"\u4e2d\u6587");
  EXPECT_NE(gbk.raw_headers().find(L"HTTP/1.1 200 OK\r\n"), std::wstring::npos);

  WinHttpFetcher cookies(Wide(faults_.Url("/cookies")), nullptr);
  ASSERT_TRUE(cookies.Send(false, L"GET"));
  // The cookies come back joined into one string, each name=value pair followed by a semicolon.
  EXPECT_EQ(cookies.response_cookies(), L"a=1; b=2;");
  EXPECT_EQ(cookies.charset(), L"utf-8");
}

TEST_F(WinHttpTransferTest, Fetcher_OversizedTextFailsWithoutKeepingIt) {
  // One byte over kMaxTextBodyBytes; the server answers so Send succeeds, and the overflow shows
  // only in last_error and body_complete.
  WinHttpFetcher fetcher(Wide(faults_.Url("/body/" + std::to_string(http::kMaxTextBodyBytes + 1))),
                         nullptr);
  EXPECT_TRUE(fetcher.Send(false, L"POST"));
  EXPECT_EQ(fetcher.last_error(), platform::ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_FALSE(fetcher.body_complete());
}

}  // namespace
}  // namespace http_test
