// mirolan-report-tool dump on a queue file that a storage in this process holds open.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include "telvor_sdk/report/storage/request_storage.h"
#include "tests/platform/registry/temp_root.h"
#include "tests/support/test_util/captured_run.h"

namespace {

namespace fs = std::filesystem;

// The app key given to Init. File() spells out the queue file name the test expects Init to create
// for this key under q.
constexpr const char* kKey = "DUMP0123456789AB";

class ReportToolDumpTest : public ::testing::Test {
 protected:
  std::string File() const { return (root_.path() / "q" / "tq_DUMP0123456789AB_0e.db").string(); }
  // Puts the binary and the dump subcommand in front of the given arguments and runs them through
  // RunCaptured with the machine root.
  test_support::CapturedRun Dump(std::vector<std::string> args) {
    args.insert(args.begin(), {REPORT_TOOL_BIN, "dump"});
    return test_support::RunCaptured(args, root_.path());
  }
  // Reads the whole file as bytes, to show that dumping leaves the queue file unchanged.
  static std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  mirolan_test::TempMachineRoot root_;
};

TEST_F(ReportToolDumpTest, PrintsEachRowInColumnOrderWhileTheQueueIsInUse) {
  // The clock always returns 1800000000, which row 2 later shows as its last_upload_failed_time.
  RequestStorage storage({}, [] { return int64_t{1'800'000'000}; });
  ASSERT_TRUE(storage.Init((root_.path() / "q").string(), kKey));
  // Parameters are given as b then a, yet the dump shows event_content with a first.
  TelvorRequest request("dt_click", {{"b", "2"}, {"a", "x"}});
  request.event_time_ = 1'700'000'000'123;
  int64_t first = 0, second = 0;
  // Row 1 is recorded with true and shows running 1. Row 2, recorded with false and report_count
  // 11, shows running 0.
  ASSERT_TRUE(storage.RecordRequest(request, true, first));
  request.report_count_ = 11;
  ASSERT_TRUE(storage.RecordRequest(request, false, second));
  // Marks row 2 as failed, stamping it with the clock's time.
  ASSERT_TRUE(storage.UpdateFailedRequest([&] {
    TelvorRequest failed = request;
    failed.row_id_ = second;
    return failed;
  }()));
  {
    // A second connection with a 3000 ms busy timeout writes while storage still holds the file.
    // It adds a code whose text is not valid UTF-8 and content that is no whole JSON object,
    // leaving the other columns NULL.
    SQLite::Database other(File(), SQLite::OPEN_READWRITE, 3000);
    other.exec(
        "INSERT INTO telvor_events (event_code, event_content) "
        "VALUES (CAST(x'41ff' AS TEXT), x'7b2261223a')");
  }
  const std::string before = Bytes(File());

  const auto run = Dump({File()});
  ASSERT_EQ(run.status, 0) << run.err;
  // One JSON line per row in column order. Bad UTF-8 becomes U+FFFD, content that does not parse
  // is printed as a string, and NULL prints as null.
  EXPECT_EQ(run.out,
            "{\"id\":1,\"event_code\":\"dt_click\",\"priority\":0,\"report_count\":0,"
            "\"event_time\":1700000000123,\"event_content\":{\"a\":\"x\",\"b\":\"2\"},"
            "\"last_upload_failed_time\":0,\"running\":1}\n"
            "{\"id\":2,\"event_code\":\"dt_click\",\"priority\":0,\"report_count\":11,"
            "\"event_time\":1700000000123,\"event_content\":{\"a\":\"x\",\"b\":\"2\"},"
            "\"last_upload_failed_time\":1800000000,\"running\":0}\n"
            "{\"id\":3,\"event_code\":\"A\xEF\xBF\xBD\",\"priority\":null,\"report_count\":null,"
            "\"event_time\":null,\"event_content\":\"{\\\"a\\\":\",\"last_upload_failed_time\":"
            "null,\"running\":null}\n");
  EXPECT_EQ(Bytes(File()), before);
}

TEST_F(ReportToolDumpTest, AMissingFileOrABadCommandLineIsRefusedAndAnotherFileDoesNotDecode) {
  const std::string missing = (root_.path() / "none.db").string();
  auto run = Dump({missing});
  // Exit 2 for a missing file, which dump does not create, and for no argument, two arguments or
  // '-'.
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find(missing), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(Dump({}).status, 2);
  EXPECT_EQ(Dump({"a", "b"}).status, 2);
  EXPECT_EQ(Dump({"-"}).status, 2);

  const std::string text = (root_.path() / "text.db").string();
  // The text file is refused with exit 1, and the error carries "not a database".
  std::ofstream(text) << "not a database, just some text that is long enough to be read\n";
  run = Dump({text});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("not a database"), std::string::npos) << run.err;
  const std::string other = (root_.path() / "other.db").string();
  // A real database without the telvor_events table also exits 1, and the error names that table.
  SQLite::Database(other, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE).exec("CREATE TABLE t(a)");
  run = Dump({other});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("telvor_events"), std::string::npos) << run.err;
}

// A name that is no regular file is refused at once with the reason: a FIFO (which SQLite
// would wait on for ever) and a folder.
TEST_F(ReportToolDumpTest, AFifoOrAFolderIsRefusedAsNoRegularFile) {
  const fs::path fifo = root_.path() / "queue.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = root_.path() / "queue.d";
  fs::create_directories(folder);
  for (const fs::path& path : {fifo, folder}) {
    const auto run = Dump({path.string()});
    EXPECT_EQ(run.status, 2) << path;
    EXPECT_NE(run.err.find(path.string() + ": not a regular file"), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
}

// A FIFO at a real queue's -journal: SQLite opens the journal read-only to look for a crashed
// writer, and that open would wait for a writer for ever. The dump ends with exit 2 and names
// the file (the run is bounded, so that a wait fails the test instead of hanging it).
TEST_F(ReportToolDumpTest, AFifoAtTheQueuesJournalIsRefused) {
  {
    // Storage lives only in this block, so the queue file, holding one row, is closed before the
    // FIFO is made.
    RequestStorage storage({}, [] { return int64_t{1'800'000'000}; });
    ASSERT_TRUE(storage.Init((root_.path() / "q").string(), kKey));
    int64_t row = 0;
    ASSERT_TRUE(storage.RecordRequest(TelvorRequest("dt_click", {{"a", "1"}}), true, row));
  }
  const std::string journal = File() + "-journal";
  ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0);
  // A run that timeout cuts off does not end with status 2, so a hang fails the expectation below.
  const auto run = test_support::RunCaptured(
      {"/usr/bin/timeout", "60", REPORT_TOOL_BIN, "dump", File()}, root_.path());
  EXPECT_EQ(run.status, 2);
  // The whole standard error: the command prefix and the journal's path.
  EXPECT_EQ(run.err, "mirolan-report-tool dump: " + journal + ": not a regular file\n");
  EXPECT_TRUE(run.out.empty()) << run.out;
}

}  // namespace
