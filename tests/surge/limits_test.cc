// The downloader against servers that stall, drip or never stop: each run ends within its
// limits with the fitting code, and a body beyond the size ceiling leaves nothing behind.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "surge/surge.h"
#include "tests/support/http_fault_server/http_fault_server.h"
#include "tests/surge/test_util.h"

namespace {

using Clock = std::chrono::steady_clock;

class LimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(faults_.Start());
    surge::Options o = downloader_.options();
    o.verbose_functor = log_.Functor();
    // Short bounds, so that every case ends in seconds.
    o.fetch_file_info_timeout = 500;
    o.min_speed = 100;
    o.min_speed_duration = 1;
    o.slice_max_failed_times = 1;
    downloader_.setOptions(o);
  }

  void Configure(const std::function<void(surge::Options&)>& change) {
    surge::Options o = downloader_.options();
    change(o);
    downloader_.setOptions(o);
  }

  test_support::HttpFaultServer faults_;
  surge_test::TempDir dir_;
  surge_test::VerboseLog log_;
  surge::Surge downloader_;
};

TEST_F(LimitsTest, StalledOrDrippingServersEndTheRunWithinTheLimits) {
  struct Case {
    const char* path;
    surge::Result expected;
    int head_requests;
    int get_requests;
  };
  const Case cases[] = {
      // The size request never answered: the first attempt and its one retry time out.
      {"/stall", surge::FETCH_FILE_INFO_FAILED, 2, 0},
      // Silent after the head, then one byte a second: the slice transfer falls below the
      // low-speed bound and is aborted (and not tried again, by the options above).
      {"/stall-body", surge::SLICE_DOWNLOAD_FAILED, 1, 1},
      {"/drip", surge::SLICE_DOWNLOAD_FAILED, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string target = dir_.File("t.bin");
    const auto started = Clock::now();
    EXPECT_EQ(surge_test::Download(downloader_, faults_.Url(c.path), target, 30), c.expected);
    // Without the limits each of these runs would last minutes (or for ever).
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(15));
    EXPECT_FALSE(surge_test::Exists(target));
    int heads = 0;
    int gets = 0;
    for (const std::string& head : faults_.RequestHeads()) {
      if (head.find(std::string(" ") + c.path + " ") == std::string::npos) continue;
      if (head.rfind("HEAD ", 0) == 0) ++heads;
      if (head.rfind("GET ", 0) == 0) ++gets;
    }
    EXPECT_EQ(heads, c.head_requests);
    EXPECT_EQ(gets, c.get_requests);
  }
  EXPECT_TRUE(log_.Contains("Fetch file size failed.\n"));
}

TEST_F(LimitsTest, EndlessBodyStopsAtTheCeilingWithoutRetryOrLeftovers) {
  Configure([](surge::Options& o) { o.max_file_size = 100000; });
  const std::string target = dir_.File("t.bin");
  EXPECT_EQ(surge_test::Download(downloader_, faults_.Url("/endless"), target, 30),
            surge::SLICE_DOWNLOAD_FAILED);
  EXPECT_TRUE(log_.Contains("Slice<0> passed the file size limit: 100000.\n"));
  EXPECT_EQ(faults_.RequestCount("/endless"), 2);  // the size request and one transfer
  EXPECT_TRUE(dir_.List().empty()) << "no target, data file or resume file";
}

TEST_F(LimitsTest, AnnouncedSizeAboveTheCeilingIsRefusedBeforeAnyDataFile) {
  const std::string target = dir_.File("t.bin");
  for (const auto& [ceiling, expected] :
       {std::pair{int64_t{4999}, surge::FETCH_FILE_INFO_FAILED},
        std::pair{int64_t{5000}, surge::SUCCESSED}}) {
    SCOPED_TRACE(ceiling);
    Configure([ceiling = ceiling](surge::Options& o) { o.max_file_size = ceiling; });
    EXPECT_EQ(surge_test::Download(downloader_, faults_.Url("/body/5000"), target, 30), expected);
    EXPECT_EQ(dir_.List().size(), expected == surge::SUCCESSED ? 1u : 0u);
  }
  EXPECT_TRUE(log_.Contains("File size exceeds the limit: 5000 > 4999.\n"));
  int gets = 0;
  for (const std::string& head : faults_.RequestHeads()) gets += head.rfind("GET ", 0) == 0;
  EXPECT_EQ(gets, 1) << "only the download under the ceiling transferred";
}

}  // namespace
