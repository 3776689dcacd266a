// Whole downloads against the loopback test server, one behaviour per test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "surge/surge.h"
#include "tests/support/http_test_server/http_test_server.h"
#include "tests/support/test_certs/test_certs.h"
#include "tests/surge/test_util.h"

namespace {

using http_test::MakeContent;
using http_test::Resource;
using surge_test::Download;
using surge_test::ReadFile;

// The same lowercase-hex reference digest as in the digest tests; it builds the expected
// hash_value strings.
std::string HexDigest(const EVP_MD* md, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < len; ++i) {
    s.push_back(d[out[i] >> 4]);
    s.push_back(d[out[i] & 15]);
  }
  return s;
}

// Uppercases a hex digest to show that digest checks ignore case. The unsigned char cast keeps
// toupper defined for bytes above 127.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// Each test gets a fresh loopback HttpTestServer, a temporary directory, a captured verbose log
// and a Surge downloader. Many assertions read the log text, so SetUp installs the verbose functor
// before any run.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    // Options change by copy: read them, modify the copy, then write it back with setOptions.
    // Configure follows the same pattern.
    surge::Options o = downloader_.options();
    o.verbose_functor = log_.Functor();
    downloader_.setOptions(o);
  }

  // Registers body at path. r carries the server's misbehaviour switches, such as rate limits,
  // dropped connections and ignored ranges. Later tests serve a path again to change a resource
  // between runs.
  void Serve(const std::string& path, const std::string& body, Resource r = Resource()) {
    r.body = body;
    server_.AddResource(path, std::move(r));
  }

  void Configure(const std::function<void(surge::Options&)>& change) {
    surge::Options o = downloader_.options();
    change(o);
    downloader_.setOptions(o);
  }

  // Only GET requests fetch slice data, so HEAD requests for file information are filtered out.
  // The counts then reflect slice fetches.
  std::vector<http_test::RequestRecord> Gets() {
    std::vector<http_test::RequestRecord> out;
    for (auto& r : server_.Requests()) {
      if (r.method == "GET") out.push_back(r);
    }
    return out;
  }

  http_test::HttpTestServer server_;
  surge_test::TempDir dir_;
  surge_test::VerboseLog log_;
  // Declared last, so it is destroyed first, before the log its verbose functor writes to and
  // before the server.
  surge::Surge downloader_;
};

TEST_F(DownloadTest, WholeFilesOfEverySizeArriveIntactWithoutLeftovers) {
  // The sizes are 0, 1, exactly 15 MiB and one byte past it. With two threads the largest file
  // splits into ranged slices; the second slice runs from 10485760 to 15728640, which is 15728640
  // - 10485760 + 1 = 5242881 bytes.
  const size_t sizes[] = {0, 1, 15728640, 15728641};
  Configure([](surge::Options& o) { o.thread_num = 2; });
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    std::string content = MakeContent(size, static_cast<uint32_t>(size));
    std::string path = "/f" + std::to_string(size);
    Serve(path, content);
    std::string target = dir_.File("out" + std::to_string(size) + ".bin");
    ASSERT_EQ(Download(downloader_, server_.Url(path), target), surge::SUCCESSED);
    EXPECT_TRUE(ReadFile(target) == content);
    // .surge is the data file and .surgeindex its index, and both must be gone after success.
    EXPECT_FALSE(surge_test::Exists(target + ".surge"));
    EXPECT_FALSE(surge_test::Exists(target + ".surgeindex"));
  }
  // Only the four targets remain in the directory.
  EXPECT_EQ(dir_.List().size(), 4u);
  // The file over 15 MiB went in two ranged slices.
  EXPECT_TRUE(log_.Contains("<2> [10485760~15728640] (5242881)"));
}

// An empty file needs no slice fetch. The existing target is truncated without any GET, and no
// data or index file is left behind.
TEST_F(DownloadTest, EmptyFileCutsAnExistingTargetAndMakesNoDataFiles) {
  Serve("/empty", "");
  std::string target = dir_.File("t.bin");
  surge_test::WriteFile(target, "old contents");
  ASSERT_EQ(Download(downloader_, server_.Url("/empty"), target), surge::SUCCESSED);
  EXPECT_EQ(surge::GetResultString(surge::SUCCESSED), std::string("SUCCESSED"));
  EXPECT_EQ(ReadFile(target), "");
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"t.bin"});
  EXPECT_EQ(Gets().size(), 0u);
}

TEST_F(DownloadTest, EmptyFileIsCheckedAgainstTheDigestBeforeItReplacesTheTarget) {
  Serve("/empty", "");
  const std::string target = dir_.File("t.bin");
  // In the first case the digest of "x" cannot match an empty body, so the old target must
  // survive. In the second case the MD5 of "" matches, so the target is emptied.
  const struct {
    std::string digest_of;
    surge::Result expected;
    std::string target_after;
  } cases[] = {
      {"x", surge::HASH_VERIFY_NOT_PASS, "old contents"},
      {"", surge::SUCCESSED, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    surge_test::WriteFile(target, "old contents");
    // Each case sets hash_value to the MD5 of digest_of.
    Configure([&](surge::Options& o) { o.hash_value = HexDigest(EVP_md5(), c.digest_of); });
    EXPECT_EQ(Download(downloader_, server_.Url("/empty"), target), c.expected);
    EXPECT_EQ(ReadFile(target), c.target_after);
    EXPECT_EQ(dir_.List(), std::vector<std::string>{"t.bin"});
  }
  EXPECT_TRUE(log_.Contains("Hash check not pass.\n"));
}

// Each invalid start is refused before any network traffic. The result arrives exactly once
// through the callback and once through the future, and the server sees no request at all.
TEST_F(DownloadTest, RefusedStartsReportThroughCallbackAndFuture) {
  struct Case {
    std::string url;
    std::string target;
    surge::Result expected;
  };
  // Four cases are rejected: an empty URL, target names containing '?' or ':', and a target ending
  // in a slash, which names a folder.
  const Case cases[] = {{"", dir_.File("a.bin"), surge::INVALID_URL},
                        {server_.Url("/x"), dir_.File("a?b.bin"), surge::INVALID_TARGET_FILE_PATH},
                        {server_.Url("/x"), dir_.File("a:b.bin"), surge::INVALID_TARGET_FILE_PATH},
                        {server_.Url("/x"), dir_.path().string() + "/", surge::INVALID_TARGET_FILE_PATH}};
  for (const auto& c : cases) {
    // calls counts invocations, so a refused start that reported twice would fail here.
    std::atomic<int> calls{0};
    std::atomic<int> seen{-1};
    auto future = downloader_.start(c.url, c.target, [&](surge::Result r) {
      ++calls;
      seen = r;
    });
    EXPECT_EQ(future.get(), c.expected);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(seen.load(), c.expected);
  }
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(DownloadTest, SecondStartWhileRunningIsRefusedAndLeavesTheFirstAlone) {
  std::string content = MakeContent(600000);
  Resource slow;
  // The first run is rate-limited so that it is still running when the second start comes.
  slow.rate_limit_bps = 600000;
  Serve("/slow", content, slow);
  std::atomic<int> first_calls{0};
  std::string target = dir_.File("t.bin");
  auto first = downloader_.start(server_.Url("/slow"), target, [&](surge::Result) { ++first_calls; });
  std::atomic<int> second_seen{-1};
  auto second = downloader_.start(server_.Url("/slow"), dir_.File("u.bin"),
                                  [&](surge::Result r) { second_seen = r; });
  // The refusal arrives while the first run goes on, and only the first target gets written.
  EXPECT_EQ(second.get(), surge::ALREADY_DOWNLOADING);
  EXPECT_EQ(second_seen.load(), surge::ALREADY_DOWNLOADING);
  EXPECT_EQ(first.get(), surge::SUCCESSED);
  EXPECT_EQ(first_calls.load(), 1);
  EXPECT_TRUE(ReadFile(target) == content);
  EXPECT_FALSE(surge_test::Exists(dir_.File("u.bin")));
  // A start after a finished run is accepted.
  EXPECT_EQ(Download(downloader_, server_.Url("/slow"), dir_.File("v.bin")), surge::SUCCESSED);
}

TEST_F(DownloadTest, UrlOfSpacesIsAcceptedAndFailsFileInformationTwice) {
  // A URL of only spaces passes the start checks, unlike the empty one, and fails later at file
  // information. The two log lines show one retry before the run gives up.
  EXPECT_EQ(Download(downloader_, "   ", dir_.File("t.bin")), surge::FETCH_FILE_INFO_FAILED);
  EXPECT_TRUE(log_.Contains("Fetching file size failed, retry...\n"));
  EXPECT_TRUE(log_.Contains("Fetch file size failed.\n"));
  // Spaces around a real URL are trimmed.
  Serve("/f", "hello");
  EXPECT_EQ(Download(downloader_, "  " + server_.Url("/f") + "  ", dir_.File("t.bin")),
            surge::SUCCESSED);
  EXPECT_TRUE(log_.Contains("URL: " + server_.Url("/f") + ".\n"));
}

// Two servers offer no ranges. One sends no Accept-Ranges header and ignores Range; the other says
// "Accept-Ranges: none". Even with four threads, each download must use a single slice from byte 0
// with no end.
TEST_F(DownloadTest, ServerWithoutRangesGetsOneOpenEndedSlice) {
  std::string content = MakeContent(3000000);
  Resource no_header;
  no_header.send_accept_ranges = false;
  no_header.honour_ranges = false;
  Resource none;
  none.accept_ranges_none = true;
  Serve("/plain", content, no_header);
  Serve("/none", content, none);
  Configure([](surge::Options& o) { o.thread_num = 4; });
  ASSERT_EQ(Download(downloader_, server_.Url("/plain"), dir_.File("a.bin")), surge::SUCCESSED);
  EXPECT_TRUE(ReadFile(dir_.File("a.bin")) == content);
  // An open-ended slice may be fetched again from byte 0: none of it ever counts as settled.
  EXPECT_EQ(downloader_.runInfo().settled, 0);
  ASSERT_EQ(Download(downloader_, server_.Url("/none"), dir_.File("b.bin")), surge::SUCCESSED);
  EXPECT_TRUE(ReadFile(dir_.File("b.bin")) == content);
  EXPECT_EQ(downloader_.runInfo().settled, 0);
  // The open end shows in the log as -1 in one line and as INFINITE in the other.
  EXPECT_TRUE(log_.Contains("<0> [0~-1] (*), Disk: 0, Buffer: 0\r\n"));
  EXPECT_TRUE(log_.Contains("Slice<0>, Range: 0-INFINITE.\n"));
  // One GET per download, because each download is a single slice.
  auto gets = Gets();
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[1].range, "");  // "Accept-Ranges: none" means no Range header at all
}

TEST_F(DownloadTest, OpenEndedSliceThatAlwaysEndsShortIsRetriedABoundedNumberOfTimes) {
  // The HEAD response gives a length of 20000 bytes, but every GET body is cut after 5000 bytes.
  // The open-ended slice is retried, and the run gives up after three GETs with
  // SLICE_DOWNLOAD_FAILED, leaving no target.
  Resource r;
  r.accept_ranges_none = true;
  r.length_on_head_only = true;  // the file information knows the size, the body ends by
  r.drop_after_bytes = 5000;     // closing the connection, always too early
  std::string content = MakeContent(20000);
  Serve("/short", content, r);
  std::string target = dir_.File("t.bin");
  EXPECT_EQ(Download(downloader_, server_.Url("/short"), target, 30), surge::SLICE_DOWNLOAD_FAILED);
  EXPECT_FALSE(surge_test::Exists(target));
  EXPECT_EQ(Gets().size(), 3u);
}

// Without Content-Length the size is -1, so completion cannot be recognised from the size. The run
// ends NOT_CLEARLY_RESULT and keeps no target, while a matching MD5 lets the same download
// succeed.
TEST_F(DownloadTest, UnknownSizeNeedsADigestToSucceed) {
  std::string content = MakeContent(100000);
  Resource r;
  r.send_content_length = false;
  Serve("/nolen", content, r);
  std::string target = dir_.File("t.bin");
  EXPECT_EQ(Download(downloader_, server_.Url("/nolen"), target), surge::NOT_CLEARLY_RESULT);
  EXPECT_FALSE(surge_test::Exists(target));
  Configure([&](surge::Options& o) { o.hash_value = HexDigest(EVP_md5(), content); });
  EXPECT_EQ(Download(downloader_, server_.Url("/nolen"), target), surge::SUCCESSED);
  EXPECT_TRUE(ReadFile(target) == content);
  EXPECT_TRUE(log_.Contains("File size: -1.\n"));
}

TEST_F(DownloadTest, RedirectChainIsFollowedAndBounded) {
  std::string content = MakeContent(200000);
  Serve("/file", content);
  // Three redirects of different kinds must all be followed to /file: a relative 301, an absolute
  // 302 and a relative 307.
  server_.AddRedirect("/a", "/b", 301);
  server_.AddRedirect("/b", server_.Url("/c"), 302);
  server_.AddRedirect("/c", "/file", 307);
  std::string target = dir_.File("t.bin");
  ASSERT_EQ(Download(downloader_, server_.Url("/a"), target), surge::SUCCESSED);
  EXPECT_TRUE(ReadFile(target) == content);
  EXPECT_TRUE(log_.Contains("Redirect URL: " + server_.Url("/file") + ".\n"));
  // The redirect pages carried lengths of their own; the file size is the final one.
  EXPECT_TRUE(log_.Contains("File size: 200000.\n"));
  // Slices go straight to the effective URL.
  for (const auto& g : Gets()) EXPECT_EQ(g.path, "/file");

  // The chain runs /loop0 through /loop11 and then to /file, so reaching /file takes twelve
  // redirects. That is too many to follow: file information fails and /file is never requested.
  for (int i = 0; i < 11; ++i) {
    server_.AddRedirect("/loop" + std::to_string(i), "/loop" + std::to_string(i + 1));
  }
  server_.AddRedirect("/loop11", "/file");
  // Counters are cleared so that the check below sees only the loop run's requests.
  server_.ResetCounters();
  EXPECT_EQ(Download(downloader_, server_.Url("/loop0"), dir_.File("u.bin")),
            surge::FETCH_FILE_INFO_FAILED);
  for (const auto& r : server_.Requests()) EXPECT_NE(r.path, "/file");
}

// The server answers HEAD with 405. The default HEAD-based file information fails after one retry;
// turning fetch_file_info_head_method off makes it use GET, which succeeds.
TEST_F(DownloadTest, HeadRefusedFailsUnlessGetIsUsed) {
  std::string content = MakeContent(50000);
  Resource r;
  r.refuse_head = true;
  Serve("/f", content, r);
  EXPECT_EQ(Download(downloader_, server_.Url("/f"), dir_.File("t.bin")),
            surge::FETCH_FILE_INFO_FAILED);
  EXPECT_EQ(server_.RequestCount("HEAD"), 2u);  // one retry by default
  EXPECT_TRUE(log_.Contains("HTTP response code error, code: 405.\n"));
  Configure([](surge::Options& o) { o.fetch_file_info_head_method = false; });
  EXPECT_EQ(Download(downloader_, server_.Url("/f"), dir_.File("t.bin")), surge::SUCCESSED);
  EXPECT_TRUE(ReadFile(dir_.File("t.bin")) == content);
}

// Every GET is answered with 500. The error body must never reach the data file, and the slice is
// fetched three times before the run fails.
TEST_F(DownloadTest, ErrorPagesAreNeverWrittenAndFailedSlicesRetryUpToTheLimit) {
  std::string content = MakeContent(70000);
  Resource r;
  r.error_status = 500;
  Serve("/f", content, r);
  std::string target = dir_.File("t.bin");
  EXPECT_EQ(Download(downloader_, server_.Url("/f"), target), surge::SLICE_DOWNLOAD_FAILED);
  EXPECT_FALSE(surge_test::Exists(target));
  EXPECT_EQ(Gets().size(), 3u);  // slice_max_failed_times
  // The data file exists, but the error page's text must not appear in it.
  EXPECT_EQ(ReadFile(target + ".surge").find("error"), std::string::npos);
  EXPECT_TRUE(log_.Contains("Re-download slice<1>.\n"));

  // One bad answer, then good ones: the retry completes the file.
  server_.ResetCounters();
  // With error_times = 1 only the first GET fails, so two GETs in all complete the file.
  r.error_times = 1;
  Serve("/g", content, r);
  EXPECT_EQ(Download(downloader_, server_.Url("/g"), target), surge::SUCCESSED);
  EXPECT_TRUE(ReadFile(target) == content);
  EXPECT_EQ(Gets().size(), 2u);
}

// This server claims byte ranges but always sends the whole body from byte 0. With two slices over
// 20000000 bytes, the second slice would receive the wrong bytes, so the run must fail and not
// write them. A single slice starting at 0 gets exactly what it asked for.
TEST_F(DownloadTest, ServerIgnoringRangesNeverYieldsACorruptTarget) {
  Resource r;
  r.honour_ranges = false;  // still claims "Accept-Ranges: bytes"
  std::string big = MakeContent(20000000);
  Serve("/big", big, r);
  Configure([](surge::Options& o) { o.thread_num = 2; });
  std::string target = dir_.File("t.bin");
  EXPECT_EQ(Download(downloader_, server_.Url("/big"), target), surge::SLICE_DOWNLOAD_FAILED);
  EXPECT_FALSE(surge_test::Exists(target));
  // A single slice from byte 0 may take the whole body.
  std::string small = MakeContent(1000000);
  Serve("/small", small, r);
  EXPECT_EQ(Download(downloader_, server_.Url("/small"), target), surge::SUCCESSED);
  EXPECT_TRUE(ReadFile(target) == small);
}

TEST_F(DownloadTest, DroppedConnectionIsFetchedAgain) {
  std::string content = MakeContent(3000000);
  // Two connections are dropped after 100000 bytes each, with two fixed slices. Each drop costs
  // one extra GET, so there are 2 + 2 = 4 GETs.
  Resource r;
  r.drop_after_bytes = 100000;
  r.drop_times = 2;
  Serve("/f", content, r);
  Configure([](surge::Options& o) { o.thread_num = 2; o.slice_policy = surge::FIXED_NUM; o.slice_policy_value = 2; });
  std::string target = dir_.File("t.bin");
  ASSERT_EQ(Download(downloader_, server_.Url("/f"), target), surge::SUCCESSED);
  EXPECT_TRUE(ReadFile(target) == content);
  EXPECT_EQ(Gets().size(), 4u);
}

// What a run reports as settled is in the data file as it will stay: whole slices from byte 0,
// never fewer later, even while slices fail and are fetched again. The server holds the last
// slice back until the test has found a settled slice in the data file, so that the run cannot
// end before the test has looked, whatever the machine's pace.
TEST_F(DownloadTest, SettledBytesAreInTheDataFileAsTheyWillStay) {
  constexpr int64_t kSlice = 262144;
  const std::string content = MakeContent(6 * kSlice);
  Resource r;
  // The first three GETs are cut after 100000 bytes, so slices fail and are fetched again during
  // the run. hold_from_byte stalls the server at the start of the sixth slice until the test
  // releases it.
  r.rate_limit_bps = 3000000;
  r.drop_after_bytes = 100000;
  r.drop_times = 3;
  r.hold_from_byte = 5 * kSlice;
  Serve("/f", content, r);
  Configure([](surge::Options& o) {
    o.thread_num = 3;
    o.slice_policy = surge::FIXED_SIZE;
    o.slice_policy_value = kSlice;
  });
  const std::string target = dir_.File("t.bin");
  // Let go at the latest when the test ends, so that the run can end however the test does.
  struct Release {
    http_test::HttpTestServer& server;
    ~Release() { server.ReleaseHeld(); }
  } release{server_};
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto future = downloader_.start(server_.Url("/f"), target);
  int64_t last = 0;
  int64_t found = 0;  // the most settled bytes found in the data file
  while (future.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    // The held bytes are let go once a settled slice has been checked, or after 60 seconds, so the
    // run can finish.
    if (found > 0 || std::chrono::steady_clock::now() > give_up) server_.ReleaseHeld();
    const int64_t settled = downloader_.runInfo().settled;
    // settled never shrinks and always falls on a slice boundary, a multiple of 262144.
    ASSERT_GE(settled, last);
    ASSERT_EQ(settled % kSlice, 0);
    last = settled;
    if (settled == 0) continue;
    // Reads the first settled bytes of the data file and compares them with the content. A short
    // read is skipped, not failed.
    std::ifstream data(target + ".surge", std::ios::binary);
    std::string head(static_cast<size_t>(settled), '\0');
    // The run may have moved its data file over the target meanwhile.
    if (!data.read(head.data(), settled)) continue;
    ASSERT_TRUE(head == content.substr(0, head.size())) << "settled " << settled;
    found = settled;
  }
  ASSERT_EQ(future.get(), surge::SUCCESSED) << log_.Text();
  EXPECT_TRUE(ReadFile(target) == content);
  EXPECT_GT(found, 0) << "no settled slice was seen in the data file within a minute";
}

TEST_F(DownloadTest, DigestsAreCheckedIgnoringCase) {
  std::string content = MakeContent(300000);
  Serve("/f", content);
  struct Case {
    int32_t type;
    std::string value;
  };
  // Uppercase MD5 and SHA-1 digests and a lowercase SHA-256 digest must all pass, which shows the
  // comparison ignores case. The target is removed between cases.
  const Case good[] = {{surge::MD5, Upper(HexDigest(EVP_md5(), content))},
                       {surge::SHA1, Upper(HexDigest(EVP_sha1(), content))},
                       {surge::SHA256, HexDigest(EVP_sha256(), content)}};
  std::string target = dir_.File("t.bin");
  for (const auto& c : good) {
    Configure([&](surge::Options& o) { o.hash_type = c.type; o.hash_value = c.value; });
    EXPECT_EQ(Download(downloader_, server_.Url("/f"), target), surge::SUCCESSED) << c.type;
    EXPECT_TRUE(log_.Contains("Hash check passed.\n"));
    std::filesystem::remove(target);
  }
  // A CRC32 check against a wrong value fails, and the target is never created.
  Configure([&](surge::Options& o) { o.hash_type = surge::CRC32; o.hash_value = "00000000"; });
  EXPECT_EQ(Download(downloader_, server_.Url("/f"), target), surge::HASH_VERIFY_NOT_PASS);
  EXPECT_TRUE(log_.Contains("Hash check not pass.\n"));
  EXPECT_FALSE(surge_test::Exists(target));
  // A complete but unverified data file is checked again on the next start, not handed over.
  Configure([&](surge::Options& o) { o.hash_type = surge::MD5; o.hash_value = HexDigest(EVP_md5(), content); });
  EXPECT_EQ(Download(downloader_, server_.Url("/f"), target), surge::SUCCESSED);
  EXPECT_TRUE(ReadFile(target) == content);
}

// The server's Content-MD5 header is ignored unless content_md5_check is on. When it is on, the
// data file's MD5 is logged and compared, ignoring case, since the good header is uppercase.
TEST_F(DownloadTest, ContentMd5IsCheckedWhenAskedFor) {
  std::string content = MakeContent(100000);
  Resource good;
  good.content_md5 = Upper(HexDigest(EVP_md5(), content));
  Resource bad;
  bad.content_md5 = "0123456789abcdef0123456789abcdef";
  Serve("/good", content, good);
  Serve("/bad", content, bad);
  // Off by default: a wrong Content-MD5 does not matter.
  EXPECT_EQ(Download(downloader_, server_.Url("/bad"), dir_.File("a.bin")), surge::SUCCESSED);
  Configure([](surge::Options& o) { o.content_md5_check = true; });
  EXPECT_EQ(Download(downloader_, server_.Url("/good"), dir_.File("b.bin")), surge::SUCCESSED);
  EXPECT_TRUE(log_.Contains("Temp file md5: " + HexDigest(EVP_md5(), content) + ".\n"));
  EXPECT_EQ(Download(downloader_, server_.Url("/bad"), dir_.File("c.bin")),
            surge::HASH_VERIFY_NOT_PASS);
}

// A slowed run with two fixed slices and KEEP_ALL is stopped after at least 500000 bytes. The data
// and index files stay, and the index records per slice how many bytes are kept, under capacity.
// The next start must ask each slice only for what is missing.
TEST_F(DownloadTest, StopLeavesResumeDataAndTheNextStartContinuesAtCapacity) {
  std::string content = MakeContent(4000000);
  Resource slow;
  slow.rate_limit_bps = 1000000;
  Serve("/f", content, slow);
  Configure([](surge::Options& o) {
    o.thread_num = 2;
    o.slice_policy = surge::FIXED_NUM;
    o.slice_policy_value = 2;
    o.unfinished_slice_policy = surge::KEEP_ALL;
  });
  std::string target = dir_.File("t.bin");
  auto future = downloader_.start(server_.Url("/f"), target);
  ASSERT_TRUE(surge_test::WaitForBytes(downloader_, future, 500000))
      << "the download ended first: " << future.get();
  downloader_.stop();
  EXPECT_EQ(future.get(), surge::CANCELED);
  EXPECT_EQ(downloader_.runInfo().state, surge::RunState::STOPPED);
  ASSERT_TRUE(surge_test::Exists(target + ".surge"));
  ASSERT_TRUE(surge_test::Exists(target + ".surgeindex"));
  EXPECT_FALSE(surge_test::Exists(target));

  // Parses the JSON that follows the first 29 bytes of the index file.
  auto index = nlohmann::json::parse(ReadFile(target + ".surgeindex").substr(29));
  std::vector<std::string> expected_ranges;
  for (const auto& s : index["slices"]) {
    // For example, begin 0, capacity 300000 and end 1999999 must resume as "bytes=300000-1999999".
    int64_t from = s["begin"].get<int64_t>() + s["capacity"].get<int64_t>();
    // Each slice has kept something, so neither slice is fetched again from its start.
    EXPECT_GT(s["capacity"].get<int64_t>(), 0);
    expected_ranges.push_back("bytes=" + std::to_string(from) + "-" +
                              std::to_string(s["end"].get<int64_t>()));
  }
  server_.ResetCounters();
  Serve("/f", content);  // full speed now
  ASSERT_EQ(Download(downloader_, server_.Url("/f"), target), surge::SUCCESSED);
  EXPECT_TRUE(ReadFile(target) == content);
  std::vector<std::string> ranges;
  for (const auto& g : Gets()) ranges.push_back(g.range);
  // Slices run in parallel, so the request order is not fixed; both lists are sorted before
  // comparing.
  std::sort(ranges.begin(), ranges.end());
  std::sort(expected_ranges.begin(), expected_ranges.end());
  EXPECT_EQ(ranges, expected_ranges);
  EXPECT_TRUE(log_.Contains("Load exist slice success.\n"));
}

// Three slices of 524288 bytes, with unfinished_slice_policy left unset, are stopped after 700000
// bytes. Only the finished first slice keeps its capacity; the partial slice drops to 0. The
// resume then fetches the other two slices whole.
TEST_F(DownloadTest, DiscardAllKeepsOnlyCompleteSlicesAfterAStop) {
  std::string content = MakeContent(3 * 524288);
  Resource slow;
  slow.rate_limit_bps = 1500000;
  Serve("/f", content, slow);
  Configure([](surge::Options& o) {
    o.slice_policy = surge::FIXED_SIZE;
    o.slice_policy_value = 524288;
  });
  std::string target = dir_.File("t.bin");
  auto future = downloader_.start(server_.Url("/f"), target);
  ASSERT_TRUE(surge_test::WaitForBytes(downloader_, future, 700000))
      << "the download ended first: " << future.get();
  downloader_.stop();
  ASSERT_EQ(future.get(), surge::CANCELED);
  auto index = nlohmann::json::parse(ReadFile(target + ".surgeindex").substr(29));
  ASSERT_EQ(index["slices"].size(), 3u);
  EXPECT_EQ(index["slices"][0]["capacity"], 524288);
  EXPECT_EQ(index["slices"][1]["capacity"], 0);
  EXPECT_EQ(index["slices"][2]["capacity"], 0);
  server_.ResetCounters();
  Serve("/f", content);
  ASSERT_EQ(Download(downloader_, server_.Url("/f"), target), surge::SUCCESSED) << log_.Text();
  EXPECT_TRUE(ReadFile(target) == content);
  auto gets = Gets();
  ASSERT_EQ(gets.size(), 2u);
  // The first resumed GET is slice two's whole range, 524288 to 2 * 524288 - 1.
  EXPECT_EQ(gets[0].range, "bytes=524288-1048575");
}

// A listening socket that is never answered: the connection opens, no reply comes.
class SilentServer {
 public:
  // Binds to port 0 on loopback so that the system picks a free port, which getsockname reads
  // back. listen lets connections complete into the backlog, although nothing ever accepts them or
  // replies.
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    listen(fd_, 16);
    socklen_t len = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentServer() { close(fd_); }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/f"; }

 private:
  int fd_;
  uint16_t port_;
};

// stop must cut the blocked file-information request within two seconds. pause has no effect at
// that stage, and no data file is created.
TEST_F(DownloadTest, StopDuringFileInformationEndsPromptlyWithCanceled) {
  SilentServer silent;
  auto future = downloader_.start(silent.Url(), dir_.File("t.bin"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Pause before the file information has arrived does nothing.
  downloader_.pause();
  EXPECT_EQ(downloader_.runInfo().state, surge::RunState::DOWNLOADING);
  auto before = std::chrono::steady_clock::now();
  downloader_.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  EXPECT_EQ(future.get(), surge::CANCELED);
  EXPECT_FALSE(surge_test::Exists(dir_.File("t.bin.surge")));
}

// A stop issued straight after start must still take effect: the future is ready at once with
// CANCELED.
TEST_F(DownloadTest, StopRightAfterStartIsNeverLost) {
  SilentServer silent;
  auto future = downloader_.start(silent.Url(), dir_.File("t.bin"));
  downloader_.stop();
  EXPECT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(future.get(), surge::CANCELED);
}

// Four threads but only two fixed slices give two GETs, and the per-slice disk cache is logged.
// Zero threads with AUTO slicing, or FIXED_SIZE with a value of 0, leave no slice and end
// UNKNOWN_ERROR.
TEST_F(DownloadTest, ThreadBudgetAndNoSliceCases) {
  std::string content = MakeContent(3000000);
  Serve("/f", content);
  Configure([](surge::Options& o) {
    o.thread_num = 4;
    o.slice_policy = surge::FIXED_NUM;
    o.slice_policy_value = 2;
  });
  ASSERT_EQ(Download(downloader_, server_.Url("/f"), dir_.File("a.bin")), surge::SUCCESSED);
  EXPECT_TRUE(log_.Contains("Disk cache per slice: 10485760.\n"));
  EXPECT_EQ(Gets().size(), 2u);

  Configure([](surge::Options& o) { o.thread_num = 0; o.slice_policy = surge::AUTO; });
  EXPECT_EQ(Download(downloader_, server_.Url("/f"), dir_.File("b.bin")), surge::UNKNOWN_ERROR);
  EXPECT_TRUE(log_.Contains("No available slice.\n"));

  Configure([](surge::Options& o) { o.thread_num = 1; o.slice_policy = surge::FIXED_SIZE; o.slice_policy_value = 0; });
  EXPECT_EQ(Download(downloader_, server_.Url("/f"), dir_.File("c.bin")), surge::UNKNOWN_ERROR);
}

// The slowed run lasts long enough for both progress and speed callbacks. The result callback
// fires exactly once, the last progress total is the file size, and neither the done bytes nor the
// summed speed samples exceed it.
TEST_F(DownloadTest, CallbacksReportProgressSpeedAndOneResult) {
  std::string content = MakeContent(1500000);
  Resource slow;
  slow.rate_limit_bps = 1000000;
  Serve("/f", content, slow);
  std::atomic<int> results{0};
  std::atomic<int64_t> last_total{0}, last_done{0}, speed_sum{0};
  std::atomic<int> progress_calls{0}, speed_calls{0};
  auto future = downloader_.start(
      server_.Url("/f"), dir_.File("t.bin"), [&](surge::Result) { ++results; },
      [&](int64_t total, int64_t done) {
        ++progress_calls;
        last_total = total;
        last_done = done;
      },
      [&](int64_t bytes) {
        ++speed_calls;
        speed_sum += bytes;
      });
  ASSERT_EQ(future.get(), surge::SUCCESSED);
  EXPECT_EQ(results.load(), 1);
  EXPECT_GE(progress_calls.load(), 1);
  EXPECT_GE(speed_calls.load(), 1);
  EXPECT_EQ(last_total.load(), 1500000);
  EXPECT_LE(last_done.load(), 1500000);
  EXPECT_LE(speed_sum.load(), 1500000);
}

// One HEAD and one GET are made, and both must carry the extra headers. The recorded header map is
// keyed in lowercase.
TEST_F(DownloadTest, ExtraHeadersGoWithEveryRequest) {
  Serve("/f", MakeContent(1000));
  Configure([](surge::Options& o) { o.http_headers = {{"X-Alpha", "1"}, {"X-Beta", "two"}}; });
  ASSERT_EQ(Download(downloader_, server_.Url("/f"), dir_.File("t.bin")), surge::SUCCESSED);
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (auto& r : requests) {
    EXPECT_EQ(r.headers["x-alpha"], "1");
    EXPECT_EQ(r.headers["x-beta"], "two");
  }
}

// A header whose name or value holds a line break never reaches the server: it would arrive as
// header lines of its own. The others still go, and the run says what it left out.
TEST_F(DownloadTest, HeadersWithLineBreaksAreLeftOut) {
  Serve("/f", MakeContent(1000));
  // X-Evil carries CRLF and X-Lf a bare LF. Both must be dropped whole, not sent trimmed, while
  // X-Alpha still goes.
  Configure([](surge::Options& o) {
    o.http_headers = {{"X-Alpha", "1"}, {"X-Evil", "a\r\nX-Injected: yes"}, {"X-Lf", "b\nc"}};
  });
  ASSERT_EQ(Download(downloader_, server_.Url("/f"), dir_.File("t.bin")), surge::SUCCESSED);
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (auto& r : requests) {
    EXPECT_EQ(r.headers["x-alpha"], "1");
    EXPECT_EQ(r.headers.count("x-injected"), 0u);
    EXPECT_EQ(r.headers.count("x-evil"), 0u);
    EXPECT_EQ(r.headers.count("x-lf"), 0u);
  }
  EXPECT_TRUE(log_.Contains("Some request headers were left out"));
}

// The finished download replaces a regular file at the target, never what is no file: a FIFO
// or a folder there stays as it is, the run ends with RENAME_TMP_FILE_FAILED, says why, and keeps
// its data for the next start.
TEST_F(DownloadTest, TargetThatIsNoFileIsNeverReplaced) {
  const std::string content = MakeContent(5000);
  Serve("/f", content);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    std::function<bool(const std::string&)> still_there;
    std::string cause;
  };
  // Each case creates the non-file target and then checks that it survives. cause is the exact
  // text the run logs as its error detail.
  const Case cases[] = {
      {"fifo", [](const std::string& t) { ASSERT_EQ(mkfifo(t.c_str(), 0600), 0); },
       [](const std::string& t) { return std::filesystem::is_fifo(t); },
       "it is a FIFO, not a regular file, and is left as it is"},
      {"folder", [](const std::string& t) { std::filesystem::create_directories(t + "/inside"); },
       [](const std::string& t) { return std::filesystem::is_directory(t + "/inside"); },
       "it is a folder, not a regular file, and is left as it is"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = dir_.File(c.name);
    c.make(target);
    ASSERT_EQ(Download(downloader_, server_.Url("/f"), target), surge::RENAME_TMP_FILE_FAILED);
    EXPECT_TRUE(c.still_there(target));
    EXPECT_TRUE(log_.Contains("Error detail: " + target + ": " + c.cause + ".\n")) << log_.Text();
    // The downloaded bytes stay in the data file next to its index, ready for a later start.
    EXPECT_TRUE(ReadFile(target + ".surge") == content);
    EXPECT_TRUE(surge_test::Exists(target + ".surgeindex"));
  }
}

// Setting a user stop event mid-run ends the run with CANCELED within five seconds.
TEST_F(DownloadTest, UserStopEventEndsTheRun) {
  Resource slow;
  slow.rate_limit_bps = 200000;
  Serve("/f", MakeContent(1000000), slow);
  auto stop_event = std::make_shared<surge::Event>();
  Configure([&](surge::Options& o) { o.user_stop_event = stop_event; });
  auto future = downloader_.start(server_.Url("/f"), dir_.File("t.bin"));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  stop_event->Set();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(future.get(), surge::CANCELED);
}

TEST_F(DownloadTest, TlsVerificationStaysOnAndTheExtraCaFileIsTrusted) {
  // A server whose certificate a private CA signed: trusted only once the CA's file is named.
  const test_support::TestCerts certs = test_support::MakeTestCerts(dir_.File("certs"));
  http_test::HttpTestServer tls;
  ASSERT_TRUE(tls.EnableTls(certs.server_cert, certs.server_key));
  ASSERT_TRUE(tls.Start());
  std::string content = MakeContent(200000);
  Resource r;
  r.body = content;
  tls.AddResource("/f", r);
  // The extra CA file is named through MIROLAN_CA_BUNDLE. Without it, verification rejects the
  // server's certificate and file information fails.
  unsetenv("MIROLAN_CA_BUNDLE");
  EXPECT_EQ(Download(downloader_, tls.Url("/f"), dir_.File("a.bin")), surge::FETCH_FILE_INFO_FAILED);
  setenv("MIROLAN_CA_BUNDLE", certs.ca_cert.c_str(), 1);
  EXPECT_EQ(Download(downloader_, tls.Url("/f"), dir_.File("b.bin")), surge::SUCCESSED);
  // Unset again so that later tests in the process start without it.
  unsetenv("MIROLAN_CA_BUNDLE");
  EXPECT_TRUE(ReadFile(dir_.File("b.bin")) == content);
}

}  // namespace
