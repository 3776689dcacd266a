// The transport in real processes: a process killed with SIGKILL after its events were stored
// loses none of them; the next process delivers them, and only frames that were in flight when
// the first one died can arrive twice. Events parked by a run whose clock ran ahead are
// delivered by the next one.
#include <signal.h>
#include <sys/wait.h>

#include <map>
#include <set>

#include "telvor_sdk/report/storage/request_storage.h"
#include "tests/support/child_process/child_process.h"
#include "tests/telvor_sdk/report/transport/transport_fixture.h"

namespace transport_test {
namespace {

// The "log_id" of a receiver's log line; empty for a line without one (an undecodable frame).
std::string LogId(const nlohmann::json& line) {
  return line.value("params", nlohmann::json::object()).value("log_id", std::string());
}

TEST_F(TransportTest, KilledProcessLosesNoStoredEventAndTheNextStartDeliversThem) {
  constexpr int kCount = 12;
  StartReceiver({{"mode", "hang"}});  // frames in flight are received, never answered
  const std::string key = backend_.report_public_key().string();
  {
    test_support::ChildProcess peer;
    ASSERT_TRUE(peer.Start({REPORT_TRANSPORT_PEER, QueueDir().string(),
                            std::to_string(backend_.report_port()), key,
                            std::to_string(kCount)}));
    const auto line = peer.ReadLine(20s);
    ASSERT_TRUE(line && *line == "stored");
    ASSERT_GE(backend_.ReportEvents(1, 10s).size(), 1u);  // at least one in flight
    ASSERT_EQ(kill(peer.pid(), SIGKILL), 0);
    const int status = peer.Stop();
    ASSERT_TRUE(WIFSIGNALED(status));
  }
  EXPECT_EQ(Query("SELECT COUNT(*) FROM telvor_events"), kCount);
  backend_.Stop();

  StartReceiver(nullptr);
  {
    test_support::ChildProcess peer;
    ASSERT_TRUE(peer.Start({REPORT_TRANSPORT_PEER, QueueDir().string(),
                            std::to_string(backend_.report_port()), key, "0"}));
    const auto line = peer.ReadLine(90s);
    ASSERT_TRUE(line && *line == "empty");
    while (peer.ReadLine(10s)) {
    }  // its end: it stops its transport and exits on its own
    const int status = peer.Stop();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  backend_.Stop();

  // Both receivers wrote to one event log. A frame that the kill cut short reaches the first
  // receiver as an undecodable frame, logged without events; the second, clean run sends none.
  std::map<std::string, int> seen;
  std::set<std::string> in_flight, delivered;
  for (const auto& event : test_support::ReadJsonLines(backend_root_.path() / "root" / "report_events.jsonl",
                                         0, 0ms)) {
    const bool hang = event.value("mode", "") == "hang";
    if (event.contains("error")) {
      EXPECT_TRUE(hang) << event.dump();
      continue;
    }
    const std::string id = LogId(event);
    EXPECT_FALSE(id.empty()) << event.dump();
    ++seen[id];
    (hang ? in_flight : delivered).insert(id);
  }
  EXPECT_EQ(delivered.size(), static_cast<size_t>(kCount));
  for (const auto& [id, times] : seen) {
    if (times > 1) {
      EXPECT_TRUE(in_flight.count(id)) << id << " arrived " << times << " times";
    }
  }
}

// A run whose clock was ten years ahead parked its events after their tenth and later failed
// attempts, stamped with its own time. The next run, its clock set right and the receiver up,
// delivers every one of them.
TEST_F(TransportTest, RowsParkedByAClockTenYearsAheadAreDeliveredByTheNextRun) {
  constexpr int kCount = 4;
  constexpr int64_t kTenYears = int64_t{10} * 365 * 24 * 3600;
  {
    RequestStorage ahead({}, [] { return RequestStorage::SystemSeconds() + kTenYears; });
    ASSERT_TRUE(ahead.Init(QueueDir().string(), kAppKey));
    for (int i = 0; i < kCount; ++i) {
      TelvorRequest request("dt_ahead", {{"log_id", "ahead-" + std::to_string(i)}});
      ASSERT_TRUE(ahead.RecordRequest(request, true, request.row_id_));
      request.report_count_ = RequestStorage::kImmediateAttempts + i;
      request.params_["report_count"] = std::to_string(request.report_count_);
      ASSERT_TRUE(ahead.UpdateFailedRequest(request));
    }
  }
  ASSERT_EQ(Query("SELECT COUNT(*) FROM telvor_events WHERE running = 0 AND "
                  "last_upload_failed_time > CAST(strftime('%s', 'now') AS INTEGER) + " +
                  std::to_string(kTenYears - 24 * 3600)),
            kCount);

  StartReceiver(nullptr);
  test_support::ChildProcess peer;
  ASSERT_TRUE(peer.Start({REPORT_TRANSPORT_PEER, QueueDir().string(),
                          std::to_string(backend_.report_port()),
                          backend_.report_public_key().string(), "0"}));
  const auto line = peer.ReadLine(90s);
  EXPECT_EQ(line.value_or("(no line: the queue never emptied)"), "empty");
  while (peer.ReadLine(10s)) {
  }
  const int status = peer.Stop();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::map<std::string, std::string> counts;  // log_id -> report_count
  for (const auto& event : backend_.ReportEvents(kCount)) {
    EXPECT_EQ(event.value("event_code", ""), "dt_ahead") << event.dump();
    counts[LogId(event)] =
        event.value("params", nlohmann::json::object()).value("report_count", std::string());
  }
  const std::map<std::string, std::string> expected{
      {"ahead-0", "10"}, {"ahead-1", "11"}, {"ahead-2", "12"}, {"ahead-3", "13"}};
  EXPECT_EQ(counts, expected);
}

// A process that ends right after reporting, without stopping its transport, is stopped by the
// exit itself: cleanly (the workers finish before the libraries they use clean up), and every
// event is either delivered or kept in the queue.
TEST_F(TransportTest, ProcessExitStopsTheTransportCleanly) {
  StartReceiver(nullptr);
  test_support::ChildProcess peer;
  ASSERT_TRUE(peer.Start({REPORT_TRANSPORT_PEER, QueueDir().string(),
                          std::to_string(backend_.report_port()),
                          backend_.report_public_key().string(), "3", "exit"}));
  const auto line = peer.ReadLine(30s);
  ASSERT_TRUE(line && *line == "reported");
  while (peer.ReadLine(10s)) {
  }
  const int status = peer.Stop();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::set<std::string> ids;
  for (const auto& event : backend_.ReportEvents(0, 0ms)) {
    if (!LogId(event).empty()) ids.insert(LogId(event));
  }
  EXPECT_EQ(static_cast<int64_t>(ids.size()) + Query("SELECT COUNT(*) FROM telvor_events"), 3);
}

}  // namespace
}  // namespace transport_test
