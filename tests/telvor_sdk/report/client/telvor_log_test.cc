// The SDK debug log on real files: line format, rotation past 8 MiB, the bounded stop.
#include "telvor_sdk/report/telvor_log.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "tests/support/test_util/temp_dir.h"
#include "tests/support/test_util/wait_until.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(TelvorLog, LinesCarryTimeThreadLevelPlaceAndMessage) {
  test_support::TempDir temp{"telvor-log"};
  const fs::path path = temp.path() / "telvor_report.log";
  {
    Telvor::Logger logger(path);
    logger.Enqueue({3, "C:\\src\\telvor_client.cc", "TelvorClient::Report", 42, 0, "中 failed", {}});
    EXPECT_TRUE(logger.Stop(std::chrono::seconds(10)));
  }
  const std::string text = ReadAll(path);
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} \[tid=\d+\]\[Info\]\[telvor_log\.cc:)"
                       R"(Telvor::Logger::Start@:\d+\] Start\.\.\.\r\n)")))
      << text;
  EXPECT_NE(text.find("[Error][telvor_client.cc:TelvorClient::Report@:42] 中 failed\r\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(:\d{3} End\.\.\.\r\n$)"))) << text;
}

TEST(TelvorLog, AFileOverEightMibIsRotatedAfterTheFirstBatch) {
  test_support::TempDir temp{"telvor-log"};
  const fs::path path = temp.path() / "telvor_report.log";
  const fs::path backup = temp.path() / "telvor_report.log.bak";
  std::ofstream(backup) << "older backup";
  {
    std::ofstream big(path, std::ios::binary);
    big << std::string(9u << 20, 'x');
  }
  Telvor::Logger logger(path);  // its first batch is the "Start..." line
  ASSERT_TRUE(test_support::WaitUntil([&] {
    std::error_code ec;
    return fs::file_size(backup, ec) > Telvor::kLogRotateBytes;
  })) << "the old content moved";
  logger.Enqueue({1, "f.cc", "F", 1, 0, "after", {}});
  ASSERT_TRUE(logger.Stop(std::chrono::seconds(10)));
  const std::string fresh = ReadAll(path);
  EXPECT_LT(fresh.size(), 4096u);
  EXPECT_NE(fresh.find("] after\r\n"), std::string::npos) << fresh;
  EXPECT_NE(fresh.find("End..."), std::string::npos) << fresh;
}

TEST(TelvorLog, RecordsAfterStopAreDropped) {
  test_support::TempDir temp{"telvor-log"};
  const fs::path path = temp.path() / "telvor_report.log";
  Telvor::Logger logger(path);
  ASSERT_TRUE(logger.Stop(std::chrono::seconds(10)));
  logger.Enqueue({1, "f.cc", "F", 1, 0, "late", {}});
  EXPECT_EQ(ReadAll(path).find("late"), std::string::npos);
}

}  // namespace
