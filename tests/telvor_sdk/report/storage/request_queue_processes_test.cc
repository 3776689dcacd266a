// The request queue shared by real processes (request_queue_peer) on one real file: concurrent
// writers and loaders, a writer killed with SIGKILL, and the stale-row repair that only the
// first process to open the queue makes.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>

#include "tests/platform/registry/temp_root.h"
#include "tests/support/child_process/child_process.h"
#include "tests/support/test_util/captured_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kKey = "Q0Q1Q2Q3Q4Q5Q6Q7";

class RequestQueueProcessesTest : public ::testing::Test {
 protected:
  std::string Folder() const { return (root_.path() / "queue").string(); }
  std::string File() const { return Folder() + "/tq_" + std::string(kKey) + "_0e.db"; }
  std::vector<std::string> Peer(std::vector<std::string> args) const {
    args.insert(args.begin(), {REQUEST_QUEUE_PEER, Folder(), kKey});
    return args;
  }
  fs::path Scratch(const std::string& name) const {
    fs::create_directories(root_.path() / name);
    return root_.path() / name;
  }
  int64_t Query(const std::string& sql) const {
    SQLite::Database db(File(), SQLite::OPEN_READONLY, 3000);
    return db.execAndGet(sql).getInt64();
  }

  mirolan_test::TempMachineRoot root_;
};

// Two processes, four writers and one loader each, on one file: all 8000 events are stored and
// every row is loaded exactly once.
TEST_F(RequestQueueProcessesTest, TwoProcessesOfFourWritersLoseNothingAndLoadNoRowTwice) {
  constexpr int kWriters = 4, kCount = 1000;
  ASSERT_EQ(test_support::RunCaptured(Peer({"init"}), Scratch("init")).status, 0);
  test_support::CapturedRun runs[2];
  std::thread peers[2];
  for (int p = 0; p < 2; ++p) {
    peers[p] = std::thread([&, p] {
      const std::string name = p == 0 ? "A" : "B";
      runs[p] = test_support::RunCaptured(
          Peer({"share", name, std::to_string(kWriters), std::to_string(kCount), "2"}),
          Scratch("run" + name));
    });
  }
  for (auto& peer : peers) peer.join();

  std::set<int64_t> rows;
  std::map<std::string, std::set<int>> seqs;
  for (const auto& run : runs) {
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    int64_t row;
    std::string writer;
    int seq;
    EXPECT_FALSE(run.out.empty()) << "one process loaded nothing: no contention was tested";
    while (lines >> row >> writer >> seq) {
      EXPECT_TRUE(rows.insert(row).second) << "row " << row << " loaded twice";
      EXPECT_TRUE(seqs[writer].insert(seq).second) << writer << " " << seq << " loaded twice";
    }
  }
  EXPECT_EQ(rows.size(), size_t{2 * kWriters * kCount});
  EXPECT_EQ(seqs.size(), size_t{2 * kWriters});
  for (const auto& [writer, got] : seqs) EXPECT_EQ(got.size(), size_t{kCount}) << writer;
  EXPECT_EQ(Query("SELECT COUNT(*) FROM telvor_events"), 2 * kWriters * kCount);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM telvor_events WHERE running = 1"), 2 * kWriters * kCount);
}

// Every row whose commit the writer reported is in the file after the writer was killed.
TEST_F(RequestQueueProcessesTest, SigkillAfterAWriteLosesNoCommittedRow) {
  test_support::ChildProcess writer;
  ASSERT_TRUE(writer.Start(Peer({"record"})));
  std::map<int64_t, std::string> committed;
  const auto take = [&](std::chrono::milliseconds timeout) {
    const auto line = writer.ReadLine(timeout);
    if (!line) return false;
    std::istringstream fields(*line);
    int64_t row;
    std::string seq;
    fields >> row >> seq;
    committed[row] = seq;
    return true;
  };
  while (committed.size() < 300) ASSERT_TRUE(take(10s)) << "the writer stopped";
  ASSERT_EQ(::kill(writer.pid(), SIGKILL), 0);
  while (take(2s)) {
  }  // what it reported before it died
  const int status = writer.Stop();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  SQLite::Database db(File(), SQLite::OPEN_READWRITE, 3000);
  EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
  SQLite::Statement rows(db, "SELECT id, event_content FROM telvor_events");
  std::map<int64_t, std::string> stored;
  while (rows.executeStep()) stored[rows.getColumn(0).getInt64()] = rows.getColumn(1).getString();
  for (const auto& [row, seq] : committed) {
    ASSERT_TRUE(stored.count(row)) << "row " << row << " lost";
    EXPECT_EQ(stored[row], "{\"seq\":\"" + seq + "\"}");
  }
}

// Rows marked running belong to a live process while another process holds the queue's mutex;
// once every holder is gone, the next process sets them back to waiting.
TEST_F(RequestQueueProcessesTest, OnlyTheFirstProcessAfterEveryHolderEndedRepairsRunningRows) {
  test_support::ChildProcess holder;
  ASSERT_TRUE(holder.Start(Peer({"hold"})));
  ASSERT_EQ(holder.ReadLine(10s), "ready");
  {
    SQLite::Database db(File(), SQLite::OPEN_READWRITE, 3000);
    db.exec(
        "INSERT INTO telvor_events (event_code, priority, report_count, event_time, "
        "event_content, last_upload_failed_time, running) VALUES "
        "('ev', 0, 0, 1, CAST('{}' AS BLOB), 0, 1), ('ev', 0, 4, 1, CAST('{}' AS BLOB), 9, 1)");
  }
  auto run = test_support::RunCaptured(Peer({"init"}), Scratch("second"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Query("SELECT COUNT(*) FROM telvor_events WHERE running = 1"), 2);

  ASSERT_EQ(::kill(holder.pid(), SIGKILL), 0);
  holder.Stop();
  run = test_support::RunCaptured(Peer({"init"}), Scratch("after"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Query("SELECT COUNT(*) FROM telvor_events WHERE running = 1"), 0);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM telvor_events"), 2);
}

}  // namespace
