// The SDK debug log on real files: line format, rotation past 8 MiB, the bounded stop, and the
// place each record names.
#include "telvor_sdk/report/telvor_log.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_util/run_tool.h"
#include "tests/support/test_util/scoped_env.h"
#include "tests/support/test_util/scoped_machine_root.h"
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

// Line `number` (from 1) of the SDK source `file`.
std::string SourceLine(const std::string& file, int number) {
  std::ifstream in(fs::path(TELVOR_SDK_SOURCE_DIR) / file);
  std::string line;
  for (int i = 0; i < number && std::getline(in, line); ++i) {
  }
  return in ? line : std::string();
}

// With the debug switch on, the records of the request storage and of the transport name the
// file and line of their own statement, not those of the client's hook that forwards them.
TEST(TelvorLog, StorageAndTransportRecordsNameTheirOwnStatement) {
  struct Case {
    const char* name;
    bool storage_is_a_file;                                    // the queue cannot be opened
    std::vector<std::pair<std::string, std::string>> records;  // file:function, message start
  };
  const Case cases[] = {
      {"fresh queue",
       false,
       {{"storage/request_storage.cc:RequestStorage::UpdateRequestState", "update db state"}}},
      {"queue cannot be opened",
       true,
       {{"storage/request_storage.cc:RequestStorage::Init", "db init error"},
        {"transport_mgr.cc:TransportMgr::InitDB", "Storage init failed"}}},
  };
  for (const Case& c : cases) {
    test_support::TempDir temp{"telvor-log-sites"};
    const test_support::ScopedMachineRoot root(temp.path() / "root");
    // A queue (and its named mutex) of this test's own.
    const test_support::ScopedEnv key("MIROLAN_REPORT_DEBUG_APP_KEY",
                                      "MIROLANLOG" + std::to_string(100000 + getpid() % 900000));
    fs::create_directories(temp.path() / "root");
    const fs::path storage = temp.path() / "queue";
    if (c.storage_is_a_file) std::ofstream(storage) << "not a folder";
    const fs::path program = temp.path() / "telvor_log_child";
    fs::copy_file(TELVOR_LOG_CHILD, program);
    ASSERT_EQ(test_support::RunTool({program.string(), storage.string()}), 0) << c.name;
    const std::string text = ReadAll(temp.path() / "telvor_report.log");
    for (const auto& [place, message] : c.records) {
      const std::string file = place.substr(0, place.find(':'));
      const std::string file_name = file.substr(file.rfind('/') + 1);
      const std::string function = place.substr(place.find(':') + 1);
      std::smatch m;
      ASSERT_TRUE(std::regex_search(
          text, m,
          std::regex("\\[Error\\]\\[" + file_name + ":" + function + "@:(\\d+)\\] " + message)))
          << c.name << ": no record of " << place << "\n"
          << text;
      // The line is the statement's own: the one in that file that logs under that name.
      EXPECT_NE(SourceLine("report/" + file, std::stoi(m[1])).find('"' + function + '"'),
                std::string::npos)
          << c.name << ": " << place << "@:" << m[1];
    }
    EXPECT_EQ(text.find("telvor_client.cc:RequestStorage"), std::string::npos) << text;
    EXPECT_EQ(text.find("telvor_client.cc:TransportMgr"), std::string::npos) << text;
  }
}

}  // namespace
