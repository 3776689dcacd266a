// The libcurl helpers against the real back end and the fault server.
#include <cerrno>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "common/http/curl_helpers.h"
#include "common/utils/md5.h"
#include "tests/common/http/transfer_fixture.h"

namespace http_test {
namespace {

using http::CurlDownload;
using http::CurlPost;
using http::CurlUploadFile;
using test_support::HeaderCount;
using test_support::HeaderValue;

// Takes backend_, faults_, scratch() and the helpers from TransferTest unchanged.
class CurlTransferTest : public TransferTest {};

// The back end answers with fixed JSON, so the non-ASCII text must survive parsing. The single
// recorded request is then checked for method, body and headers.
TEST_F(CurlTransferTest, CurlPost_SendsExactlyItsHeadersAndBody) {
  StartBackend({{"replies",
                 {{"/v3/dezod_client_update",
                   {{"status", 200}, {"body", {{"code", 0}, {"text", "\u4e2d"}}}}}}}});
  const std::string body = R"({"guid":"abc","scene":2})";
  const auto result = CurlPost(backend_.Url("/v3/dezod_client_update"), body);
  EXPECT_EQ(result.http_code, 200);
  EXPECT_EQ(result.error_code, 0);
  EXPECT_EQ(nlohmann::json::parse(result.body)["text"], "\u4e2d");

  const auto requests = backend_.Requests(1);
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request["method"], "POST");
  EXPECT_EQ(request["body"], body);
  // No Content-Type at all, exactly one Content-Length equal to the 24-byte body, and the business
  // id header.
  EXPECT_EQ(HeaderCount(request, "Content-Type"), 0);
  EXPECT_EQ(HeaderCount(request, "Content-Length"), 1);
  EXPECT_EQ(HeaderValue(request, "Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(HeaderValue(request, "Vod-Access-Businessid"), "pc_qzp");

  // Read raw as well: the server library would also hide an empty Content-Type line.
  CurlPost(faults_.Url("/status/200"), body);
  // The fault server records each request head as raw text, so a Content-Type line with an empty
  // value would still be visible here.
  const auto heads = faults_.RequestHeads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].find("Content-Type"), std::string::npos) << heads[0];
  EXPECT_NE(heads[0].find("\r\nContent-Length: 24"), std::string::npos) << heads[0];
}

TEST_F(CurlTransferTest, CurlPost_ErrorStatusKeepsBodyWithoutTransferError) {
  StartBackend({{"replies", {{"/pc_qzp/dezod_get_downloader_policy",
                              {{"status", 503}, {"body", "busy"}}}}}});
  const auto result = CurlPost(backend_.Url("/pc_qzp/dezod_get_downloader_policy"), "{}");
  EXPECT_EQ(result.http_code, 503);
  EXPECT_EQ(result.error_code, 0);
  EXPECT_EQ(result.body, "busy");
}

// Each case fails before a usable reply: a closed port, a dropped connection, an ftp URL, or a
// body one byte over the text cap.
TEST_F(CurlTransferTest, CurlPost_FailuresTellTheCurlCodeAndNoStatus) {
  struct Case {
    std::string url;
    CURLcode code;
  };
  const Case cases[] = {
      {ClosedPortUrl("/x"), CURLE_COULDNT_CONNECT},
      {faults_.Url("/close"), CURLE_GOT_NOTHING},
      {"ftp://127.0.0.1/x", CURLE_UNSUPPORTED_PROTOCOL},
      {faults_.Url("/body/" + std::to_string(http::kMaxTextBodyBytes + 1)), CURLE_WRITE_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.substr(0, 60));
    const auto result = CurlPost(c.url, "{}");
    EXPECT_EQ(result.error_code, c.code);
    // The oversized body is the one case left out of the status check, because its status line
    // arrives before the cap stops the write.
    if (c.code != CURLE_WRITE_ERROR) {
      EXPECT_EQ(result.http_code, 0);
    }
  }
}

// The fault server redirects to itself. Without following, one request is made and 302 comes back
// with no curl error.
TEST_F(CurlTransferTest, CurlPost_DoesNotFollowRedirects) {
  const auto result = CurlPost(faults_.Url("/redirect-loop"), "{}");
  EXPECT_EQ(result.http_code, 302);
  EXPECT_EQ(result.error_code, 0);
  EXPECT_EQ(faults_.RequestCount("/redirect-loop"), 1);
}

TEST_F(CurlTransferTest, CurlPost_StalledServerIsGivenUp) {
  // With at least 1 byte required every 1 second, the stalling server is given up after about a
  // second rather than waiting indefinitely.
  http::SetTransferLimits({.connect_timeout_seconds = 5, .low_speed_bytes = 1, .low_speed_seconds = 1});
  const auto result = CurlPost(faults_.Url("/stall"), "{}");
  EXPECT_EQ(result.error_code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(result.http_code, 0);
}

TEST_F(CurlTransferTest, CurlDownload_StoresWholeFilesAndFollowsRedirects) {
  // 3 << 20 = 3145728 random bytes, enough to need many writes into the target file.
  const std::string content = RandomBytes(3 << 20, 7);
  ServeFile("store.7z", content);
  StartBackend({{"redirects", {{"/old/store.7z", "{base}/files/store.7z"}}}});
  // A direct URL, one configured redirect and a chain of ten redirects must all store the same
  // bytes. body stays empty because the data goes to the file.
  const std::string urls[] = {backend_.Url("/files/store.7z"), backend_.Url("/old/store.7z"),
                              backend_.Url("/redirect/10/files/store.7z")};
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    const auto target = scratch() / "out.7z";
    std::filesystem::remove(target);
    const auto result = CurlDownload(url, target);
    EXPECT_EQ(result.http_code, 200);
    EXPECT_EQ(result.error_code, 0);
    EXPECT_TRUE(result.body.empty());
    EXPECT_EQ(ReadFile(target), content);
  }
}

TEST_F(CurlTransferTest, CurlDownload_EmptyBodyMakesEmptyFile) {
  const auto target = scratch() / "empty.bin";
  const auto result = CurlDownload(faults_.Url("/body/0"), target);
  EXPECT_EQ(result.http_code, 200);
  EXPECT_EQ(result.error_code, 0);
  ASSERT_TRUE(std::filesystem::exists(target));
  EXPECT_EQ(std::filesystem::file_size(target), 0u);
}

TEST_F(CurlTransferTest, CurlDownload_FailureLeavesTargetAsItWasAndNoTemporaryFile) {
  ServeFile("store.7z", "data");
  StartBackend();
  struct Case {
    std::string url;
    int http_code;
    CURLcode code;
  };
  // 404 and 500 finish without a curl error, but they still count as failures. The eleven-redirect
  // chain exceeds the limit that ten redirects passed above. A redirect to ftp is unsupported, and
  // /cut ends short.
  const Case cases[] = {
      {backend_.Url("/files/missing.7z"), 404, CURLE_OK},
      {backend_.Url("/redirect/11/files/store.7z"), 302, CURLE_TOO_MANY_REDIRECTS},
      {faults_.Url("/redirect-ftp"), 302, CURLE_UNSUPPORTED_PROTOCOL},
      {faults_.Url("/cut"), 200, CURLE_PARTIAL_FILE},
      {faults_.Url("/status/500"), 500, CURLE_OK},
      {ClosedPortUrl("/x"), 0, CURLE_COULDNT_CONNECT},
  };
  const auto folder = scratch() / "downloads";
  std::filesystem::create_directories(folder);
  const auto target = folder / "target.7z";
  // The target starts as "previous". After every case it must be unchanged and alone in its
  // folder, so nothing partial or temporary stays beside it.
  std::ofstream(target) << "previous";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto result = CurlDownload(c.url, target);
    EXPECT_EQ(result.http_code, c.http_code);
    EXPECT_EQ(result.error_code, c.code);
    EXPECT_EQ(ReadFile(target), "previous");
    EXPECT_EQ(EntryCount(folder), 1u);
  }
}

// Opening the target fails first, so error_code holds errno ENOENT instead of a curl code and the
// server sees no request.
TEST_F(CurlTransferTest, CurlDownload_UnopenableTargetGivesErrnoAndNoRequest) {
  const auto result = CurlDownload(faults_.Url("/body/10"), scratch() / "no" / "such" / "file");
  EXPECT_EQ(result.http_code, 0);
  EXPECT_EQ(result.error_code, ENOENT);
  EXPECT_EQ(faults_.RequestCount("/body/10"), 0);
}

// The multipart body must hold exactly three parts in this order. The first two names carry a
// trailing colon. The file part is named "file" with filename "data", its size and MD5 are matched
// against the content, and the back end stores it under uploads/ plus the key.
TEST_F(CurlTransferTest, CurlUploadFile_SendsThreePartsInOrder) {
  StartBackend();
  const std::string content = RandomBytes(200000, 3);
  const auto archive = scratch() / "MirolanDiagnosis-1.7z";
  std::ofstream(archive, std::ios::binary) << content;
  const std::string key = "mirolan/diagnosis/2024/05/06/0123456789abcdef0123456789abcdef/1.7z";
  const auto result = CurlUploadFile(backend_.Url("/upload/callback_log?remote_path=" + key), archive);
  EXPECT_EQ(result.http_code, 200);
  EXPECT_EQ(result.error_code, 0);
  EXPECT_TRUE(result.body.empty());

  const auto requests = backend_.Requests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["query"]["remote_path"], key);
  EXPECT_EQ(HeaderValue(requests[0], "Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
  const auto& parts = requests[0]["parts"];
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0]["name"], "cache-control:");
  EXPECT_EQ(parts[0]["content"], "no-cache");
  EXPECT_EQ(parts[0]["filename"], "");
  EXPECT_EQ(parts[1]["name"], "content-type:");
  EXPECT_EQ(parts[1]["content"], "multipart/form-data");
  EXPECT_EQ(parts[2]["name"], "file");
  EXPECT_EQ(parts[2]["filename"], "data");
  EXPECT_EQ(parts[2]["size"], content.size());
  EXPECT_EQ(parts[2]["md5"], utils::Md5::ToHexLower(utils::Md5::Of(content.data(), content.size())));
  EXPECT_EQ(ReadFile(backend_root() / "uploads" / key), content);
}

// As with downloads, a file that cannot be opened gives errno in error_code and no request.
TEST_F(CurlTransferTest, CurlUploadFile_MissingFileGivesErrnoAndNoRequest) {
  const auto result = CurlUploadFile(faults_.Url("/upload"), scratch() / "missing.7z");
  EXPECT_EQ(result.http_code, 0);
  EXPECT_EQ(result.error_code, ENOENT);
  EXPECT_EQ(faults_.RequestCount("/upload"), 0);
}

// A 500 reply is still a completed transfer: the status is reported and error_code stays 0.
TEST_F(CurlTransferTest, CurlUploadFile_ServerRefusalIsReported) {
  StartBackend({{"replies", {{"/upload/callback_log", {{"status", 500}}}}}});
  const auto archive = scratch() / "a.7z";
  std::ofstream(archive) << "x";
  const auto result =
      CurlUploadFile(backend_.Url("/upload/callback_log?remote_path=a/b.7z"), archive);
  EXPECT_EQ(result.http_code, 500);
  EXPECT_EQ(result.error_code, 0);
}

}  // namespace
}  // namespace http_test
