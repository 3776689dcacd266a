// The package digest taken while the downloader writes the package, against real downloads from
// a loopback server: it equals the digest of the package read afterwards, or it vouches for
// nothing and the package is read.
#include "src/impl/download_digest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/utils/encoding.h"
#include "common/utils/file_md5.h"
#include "common/utils/md5.h"
#include "platform/base/wide.h"
#include "surge/surge.h"
#include "tests/support/http_test_server/http_test_server.h"
#include "tests/support/test_util/temp_dir.h"

namespace mirolan {
namespace {

namespace fs = std::filesystem;
using http_test::Resource;

std::string Md5Of(const std::string& bytes) {
  return utils::ToHexUpper(utils::Md5::Of(bytes.data(), bytes.size()));
}

class DownloadDigestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty()) << dir_.error();
    ASSERT_TRUE(server_.Start());
  }

  // Downloads `resource` (its body `content`) into the package through the downloader, with
  // `threads` slices of `slice` bytes (0: the downloader's own plan) at once, while a digest
  // follows; `after_run` runs between the end of the run and Finish. The run's result and what
  // Finish answered.
  std::pair<surge::Result, std::optional<std::string>> Fetch(
      const std::string& content, Resource resource, int threads, int64_t slice,
      const std::function<void()>& after_run = {}) {
    resource.body = content;
    server_.AddResource("/package.7z", resource);
    surge::Options options = downloader_->options();
    options.thread_num = threads;
    if (slice > 0) {
      options.slice_policy = surge::FIXED_SIZE;
      options.slice_policy_value = slice;
    }
    downloader_->setOptions(options);
    const std::shared_future<surge::Result> run =
        downloader_->start(server_.Url("/package.7z"), package_.string());
    DownloadDigest digest(downloader_, package_);
    if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      downloader_->stop();
      ADD_FAILURE() << "the download did not end";
      return {surge::UNKNOWN_ERROR, std::nullopt};
    }
    if (after_run) after_run();
    return {run.get(), digest.Finish()};
  }

  test_support::TempDir dir_{"download-digest"};
  fs::path package_ = dir_.path() / "组件 package.7z";
  http_test::HttpTestServer server_;
  std::shared_ptr<surge::Surge> downloader_ = std::make_shared<surge::Surge>();
};

// Slices arriving in any order, failing and fetched again, the package read while it arrives:
// the digest is the package's.
TEST_F(DownloadDigestTest, DigestOfTheArrivingPackageIsThePackages) {
  struct Case {
    const char* name;
    size_t size;
    int threads;
    int64_t slice;
    int64_t rate;
    int64_t drop_after;
    int drops;
  };
  const Case cases[] = {
      {"one slice", 200000, 1, 1 << 20, 0, -1, 0},
      {"slices in turn", 3 << 20, 1, 262144, 8 << 20, -1, 0},
      {"slices at once", 3 << 20, 4, 262144, 8 << 20, -1, 0},
      {"dropped connections", 3 << 20, 3, 262144, 8 << 20, 150000, 4},
      {"size not a multiple of the slice", (3 << 20) + 12345, 4, 262144, 0, -1, 0},
  };
  int vouched = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = http_test::MakeContent(c.size, static_cast<uint32_t>(c.size));
    Resource resource;
    resource.rate_limit_bps = c.rate;
    resource.drop_after_bytes = c.drop_after;
    resource.drop_times = c.drops;
    const auto [result, md5] = Fetch(content, resource, c.threads, c.slice);
    ASSERT_EQ(result, surge::SUCCESSED);
    // A run too quick to settle anything before its end leaves the reading to the caller.
    if (md5) {
      EXPECT_EQ(*md5, Md5Of(content));
      ++vouched;
    }
    EXPECT_EQ(utils::FileMd5(platform::WideFromPath(package_)), Md5Of(content));
    fs::remove(package_);
  }
  // The paced runs last a third of a second and more: the digest had time to follow them.
  EXPECT_GT(vouched, 0);
}

// After the run the package is another file than the one read (something replaced it): the
// digest vouches for nothing, so the caller reads what is there now.
TEST_F(DownloadDigestTest, ReplacedPackageIsNotVouchedFor) {
  const std::string content = http_test::MakeContent(2 << 20);
  Resource resource;
  resource.rate_limit_bps = 8 << 20;
  const auto [result, md5] = Fetch(content, resource, 2, 262144, [this] {
    const fs::path other = dir_.path() / "other";
    std::ofstream(other, std::ios::binary) << "not the package";
    fs::rename(other, package_);
  });
  ASSERT_EQ(result, surge::SUCCESSED);
  EXPECT_FALSE(md5);
}

// A server that refuses byte ranges gets one open-ended slice, which may start over from byte 0:
// nothing settles before the end, and the digest vouches for nothing.
TEST_F(DownloadDigestTest, DownloadWithoutRangesIsNotVouchedFor) {
  Resource resource;
  resource.accept_ranges_none = true;
  resource.honour_ranges = false;
  const auto [result, md5] = Fetch(http_test::MakeContent(1 << 20), resource, 4, 0);
  ASSERT_EQ(result, surge::SUCCESSED);
  EXPECT_FALSE(md5);
}

// A run stopped part-way: the digest is dropped without Finish and takes its thread along.
TEST_F(DownloadDigestTest, StoppedRunEndsTheFollowingThread) {
  Resource resource;
  resource.rate_limit_bps = 1 << 20;
  resource.body = http_test::MakeContent(4 << 20);
  server_.AddResource("/package.7z", resource);
  surge::Options options = downloader_->options();
  options.thread_num = 2;
  options.slice_policy = surge::FIXED_SIZE;
  options.slice_policy_value = 262144;
  downloader_->setOptions(options);
  const std::shared_future<surge::Result> run =
      downloader_->start(server_.Url("/package.7z"), package_.string());
  {
    DownloadDigest digest(downloader_, package_);
    while (downloader_->runInfo().settled == 0 &&
           run.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    }
    downloader_->stop();
  }
  EXPECT_EQ(run.get(), surge::CANCELED);
}

}  // namespace
}  // namespace mirolan
