// The transport against the real reporting receiver: delivery, parking while the receiver is
// down, retries on -1 answers, each fault mode of the receiver bounded, and a start that blocks
// while another connection holds the queue.
#include <time.h>

#include <algorithm>
#include <set>

#include "telvor_sdk/report/telvor_uploader.h"
#include "tests/telvor_sdk/report/transport/transport_fixture.h"

namespace transport_test {
namespace {

// Delivered events reach the receiver with their code and parameters, and leave the queue.
TEST_F(TransportTest, DeliversEveryEventAndEmptiesTheQueue) {
  StartReceiver(nullptr);
  TransportMgr transport;
  std::atomic<int> observed{0};
  transport.SetObserver([&](const TelvorRequest& request) {
    if (request.event_code_ == "dt_clck") ++observed;
  });
  transport.Start(Settings(backend_.report_port()));
  constexpr int kCount = 20;
  for (int i = 0; i < kCount; ++i) {
    Report(transport, "dt_clck", {{"log_id", std::to_string(i)}, {"text", "a&b=c"}});
  }
  ASSERT_TRUE(WaitUntil([&] { return TagCount("Request_Succeed") == kCount; }, 20s));
  transport.Stop();
  EXPECT_EQ(observed, kCount);

  const auto events = backend_.ReportEvents(kCount);
  ASSERT_EQ(events.size(), static_cast<size_t>(kCount));
  std::set<std::string> ids;
  for (const auto& event : events) {
    EXPECT_EQ(event["mode"], "ok");
    EXPECT_EQ(event["app_key"], kAppKey);
    EXPECT_EQ(event["event_code"], "dt_clck");
    EXPECT_EQ(event["params"]["text"], "a%26b%3Dc");  // escaped on the wire
    EXPECT_FALSE(event["params"].contains("report_count"));
    ids.insert(event["params"]["log_id"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(kCount));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM telvor_events"), 0);
}

// With the receiver down an event is tried three times in a row, parked with report count 3,
// and delivered by a later load once the receiver is up, carrying "report_count" 3.
TEST_F(TransportTest, ParksWhileTheReceiverIsDownAndDeliversLater) {
  const int port = FreePort();
  StartReceiver(nullptr, port);  // for its key
  const TransportSettings settings = Settings(port);
  backend_.Stop();
  TransportMgr transport;
  transport.Start(settings);
  Report(transport, "dt_down", {{"log_id", "down-1"}});
  ASSERT_TRUE(WaitUntil([&] { return TagCount("Request_Failed") == 3; }, 10s));
  ASSERT_TRUE(WaitUntil(
      [&] { return Query("SELECT COUNT(*) FROM telvor_events WHERE running = 0") == 1; }, 5s));
  EXPECT_EQ(Query("SELECT report_count FROM telvor_events"), 3);
  EXPECT_EQ(TagCount("DoRequest_Failed"), 3u);

  StartReceiver(nullptr, port);
  ASSERT_TRUE(WaitUntil([&] { return TagCount("Request_Succeed") == 1; }, 15s));
  transport.Stop();
  EXPECT_EQ(Query("SELECT COUNT(*) FROM telvor_events"), 0);
  const auto events = backend_.ReportEvents(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["params"]["log_id"], "down-1");
  // A load that came while the receiver was still starting tried once more: the count says
  // every attempt made before the one that was delivered.
  EXPECT_EQ(events[0]["params"]["report_count"], std::to_string(TagCount("DoRequest_Failed")));
}

// Answers of -1 are failures: three attempts in a row, then one per load; each attempt after
// the first carries the count of attempts made before it.
TEST_F(TransportTest, RetriesFailedAnswersInARowThenOncePerLoad) {
  StartReceiver(nlohmann::json::parse(
      R"([{"mode":"fail"},{"mode":"fail"},{"mode":"fail"},{"mode":"fail"},{"mode":"ok"}])"));
  TransportMgr transport;
  transport.Start(Settings(backend_.report_port()));
  Report(transport, "dt_fail", {{"log_id", "f"}});
  ASSERT_TRUE(WaitUntil([&] { return TagCount("Request_Succeed") == 1; }, 30s));
  transport.Stop();
  EXPECT_EQ(CountsOf("Request_Failed"), (std::vector<uint32_t>{1, 2, 3, 4}))
      << "each failure logged with the attempts made so far";
  const auto events = backend_.ReportEvents(5);
  ASSERT_EQ(events.size(), 5u);
  const char* expected_counts[] = {"", "1", "2", "3", "4"};
  const char* expected_modes[] = {"fail", "fail", "fail", "fail", "ok"};
  for (size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i]["mode"], expected_modes[i]);
    EXPECT_EQ(events[i]["params"].value("report_count", std::string()), expected_counts[i]);
  }
  EXPECT_EQ(Query("SELECT COUNT(*) FROM telvor_events"), 0);
}

// Each fault mode of the receiver ends an attempt within its bounds: no answer (an empty reply)
// and a slow answer deliver; a hang, a close at once and a reply without end fail and park the
// row.
TEST_F(TransportTest, EachFaultModeOfTheReceiverIsBounded) {
  struct Case {
    const char* mode;
    bool delivered;
    const char* tag;  // logged for the outcome
  };
  const Case cases[] = {
      {"silent", true, "Reponse_Empty_As_Success"},
      {"slow", true, "Request_Succeed"},
      {"close", false, "DoRequest_Failed"},
      {"hang", false, "DoRequest_Failed"},
      {"flood", false, "DoRequest_Failed"},  // refused once it is longer than a reply can be
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    {
      std::lock_guard lock(tags_mutex_);
      tags_.clear();
    }
    StartReceiver({{"mode", c.mode}, {"delay_ms", 500}});
    {
      TransportMgr transport;
      transport.Start(Settings(backend_.report_port()));
      Report(transport, "dt_fault", {{"log_id", c.mode}});
      if (c.delivered) {
        ASSERT_TRUE(WaitUntil([&] { return TagCount("Request_Succeed") == 1; }, 15s));
        EXPECT_GE(TagCount(c.tag), 1u);
      } else {
        // Three attempts, each ended by its time-out at the latest.
        ASSERT_TRUE(WaitUntil([&] { return TagCount("Request_Failed") == 3; }, 20s));
        EXPECT_EQ(TagCount(c.tag), 3u);
        EXPECT_EQ(TagCount("Request_Succeed"), 0u);
      }
      transport.Stop();
    }
    EXPECT_EQ(Query("SELECT COUNT(*) FROM telvor_events"), c.delivered ? 0 : 1);
    if (!c.delivered) {
      EXPECT_EQ(Query("SELECT report_count FROM telvor_events"), 3);
    }
    backend_.Stop();
    fs::remove(QueueFile());
    fs::remove(QueueFile().string() + "-wal");
    fs::remove(QueueFile().string() + "-shm");
  }
}

// A stop while the receiver hangs on a request returns within the stop time-out and the short
// time-out of the exchange in flight; the request stays in the queue for the next process.
TEST_F(TransportTest, StopDuringAHangIsBoundedAndKeepsTheRequest) {
  StartReceiver({{"mode", "hang"}});
  TransportMgr transport;
  transport.Start(Settings(backend_.report_port()));
  Report(transport, "dt_hang", {{"log_id", "h"}});
  ASSERT_EQ(backend_.ReportEvents(1, 10s).size(), 1u);  // in flight
  const auto start = std::chrono::steady_clock::now();
  transport.Stop();
  const auto took = std::chrono::steady_clock::now() - start;
  // 1000 ms of draining and at most 500 ms more for the exchange; a long time-out would be 3 s.
  EXPECT_LT(took, 2500ms);
  EXPECT_GE(took, 900ms);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM telvor_events"), 1);
}

// While another connection holds the queue's file (a second process of the same product),
// Start waits for the transport thread to prepare the queue blocked, not spinning: the calling
// thread uses next to no CPU time however long the wait. With a loop of yields it would use
// about its share of a core for the whole wait (half of it, say, beside one busy thread).
TEST_F(TransportTest, StartBlocksWithoutSpinningWhileTheQueueIsHeld) {
  StartReceiver(nullptr);
  const auto thread_cpu = [] {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  };
  // What Start costs the calling thread when it need not wait (starting its threads, which a
  // sanitizer build makes dear): the held case may take only a little more.
  const auto unheld_cpu = [&] {
    TransportMgr unheld;
    const auto before = thread_cpu();
    unheld.Start(Settings(backend_.report_port()));
    const auto cpu = thread_cpu() - before;
    unheld.Stop();
    return cpu;
  }();
  fs::create_directories(QueueDir());
  SQLite::Database holder(QueueFile().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  holder.exec("BEGIN EXCLUSIVE");
  constexpr auto kHeld = 1500ms;
  std::thread release([&] {
    std::this_thread::sleep_for(kHeld);
    holder.exec("COMMIT");
  });
  TransportMgr transport;
  const auto cpu_before = thread_cpu();
  const auto start = std::chrono::steady_clock::now();
  transport.Start(Settings(backend_.report_port()));
  const auto took = std::chrono::steady_clock::now() - start;
  const auto cpu = thread_cpu() - cpu_before;
  release.join();
  EXPECT_GE(took, kHeld - 200ms) << "Start returned before the queue was prepared";
  EXPECT_LT(cpu, unheld_cpu + 150ms) << "Start used CPU while it waited";
  Report(transport, "after_hold", {{"log_id", "1"}});
  ASSERT_TRUE(WaitUntil([&] { return TagCount("Request_Succeed") == 1; }, 20s));
  transport.Stop();
}

// Stop without a request returns as soon as the transport noticed it; one without Start at once.
TEST_F(TransportTest, StopWithEmptyListsDoesNotWaitOutTheTimeOut) {
  StartReceiver(nullptr);
  TransportMgr never_started;
  never_started.Stop();
  TransportMgr transport;
  TransportSettings settings = Settings(backend_.report_port());
  settings.stop_timeout = std::chrono::milliseconds(60000);
  transport.Start(settings);
  const auto start = std::chrono::steady_clock::now();
  transport.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // far below the 60 s time-out
  transport.Stop();  // a second stop does nothing
}

// A request with an empty frame fails every attempt without a connection.
TEST_F(TransportTest, UnpackableRequestsFailWithoutAConnection) {
  StartReceiver(nullptr);
  TransportMgr transport;
  transport.Start(Settings(backend_.report_port()));
  auto request = transport.MakeRequest("", {});  // an empty code cannot be packed
  EXPECT_TRUE(request->packed_.empty());
  transport.AddRequest(request);
  ASSERT_TRUE(WaitUntil([&] { return TagCount("Request_Failed") == 3; }, 10s));
  transport.Stop();
  EXPECT_EQ(TagCount("Run_Request"), 0u);
  EXPECT_TRUE(backend_.ReportEvents(0, 0ms).empty());
}

// The uploader resolves names (getaddrinfo) and fails fast for a name that does not resolve
// and for a port where nobody listens (the connect's outcome read from SO_ERROR).
TEST_F(TransportTest, UploaderResolvesNamesAndFailsFastWithoutAService) {
  StartReceiver(nullptr);
  auto running = std::make_shared<std::atomic<bool>>(true);
  TcpUploader uploader(running);
  auto context = std::make_shared<RequestContext>();
  context->app_key = kAppKey;
  context->session_key = *Settings(backend_.report_port()).session_key;
  const auto request = std::make_shared<TelvorRequest>(
      "dt_name", TelvorRequest::Params{{"log_id", "n"}}, std::move(context));
  std::string reply;
  ASSERT_TRUE(uploader.Send("localhost", static_cast<uint16_t>(backend_.report_port()),
                            request->packed_, reply));
  EXPECT_FALSE(reply.empty());
  EXPECT_EQ(backend_.ReportEvents(1).size(), 1u);

  struct Case {
    const char* host;
    int port;
  };
  const Case cases[] = {{"name.invalid", backend_.report_port()}, {"127.0.0.1", FreePort()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    reply.clear();
    EXPECT_FALSE(uploader.Send(c.host, static_cast<uint16_t>(c.port), request->packed_, reply));
    EXPECT_TRUE(reply.empty());
  }
  EXPECT_FALSE(uploader.Send("127.0.0.1", static_cast<uint16_t>(backend_.report_port()), "",
                             reply));  // nothing to send
  EXPECT_FALSE(HttpUploader().Send("127.0.0.1", static_cast<uint16_t>(backend_.report_port()),
                                   request->packed_, reply));
}

}  // namespace
}  // namespace transport_test
