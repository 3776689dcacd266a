// Enqueue rate of the request queue against raw SQLite: the same rows, inserted one commit each
// into a fresh file with the same pragmas (WAL, synchronous FULL, the same busy time-out). The raw
// side gets each row's JSON already made and reuses one prepared statement: it is the floor of
// what any queue on SQLite can cost. The rows cycle through 256 distinct events, so both sides
// find their input in the cache, as the transport does with an event it has just taken in. Rounds
// alternate which side goes first; the rates are medians, the ratio the median of the rounds'
// ratios (raw time / our time).
//   bench_report_queue DIR [EVENTS] [ROUNDS]    DIR: where the files go (tmpfs or a disk)
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/support/median.h"
#include "common/sqlite/sqlite_database.h"
#include "telvor_sdk/report/storage/request_json.h"
#include "telvor_sdk/report/storage/request_storage.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kKey = "BENCH0123456789A";

// An installer event as the reporter makes it: about thirty short parameters.
std::vector<TelvorRequest> MakeEvents(int count) {
  std::vector<TelvorRequest> events;
  for (int i = 0; i < count; ++i) {
    TelvorRequest::Params params;
    for (int p = 0; p < 30; ++p)
      params[fmt::format("param_{:02}", p)] = fmt::format("value {} of event {}", p, i);
    params["log_id"] = fmt::format("{:08X}-0000-4000-8000-{:012X}", i, i * 7919);
    TelvorRequest request("dt_page_exposure", std::move(params));
    request.event_time_ = 1'700'000'000'000 + i;
    events.push_back(std::move(request));
  }
  return events;
}

constexpr int kDistinctEvents = 256;

double Ours(const fs::path& dir, const std::vector<TelvorRequest>& events, int count) {
  fs::remove_all(dir);
  RequestStorage storage;
  if (!storage.Init(dir.string(), kKey)) {
    std::fprintf(stderr, "storage init failed in %s\n", dir.c_str());
    std::exit(1);
  }
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    int64_t row = 0;
    if (!storage.RecordRequest(events[i % events.size()], true, row)) std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

double Raw(const fs::path& dir, const std::vector<TelvorRequest>& events,
           const std::vector<std::string>& contents, int count) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  sqlite3* db = nullptr;
  Check(sqlite3_open_v2((dir / "raw.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr),
        db);
  sqlite3_busy_timeout(db, static_cast<int>(SqliteDatabase::kBusyTimeout.count()));
  Check(sqlite3_exec(db,
                     "CREATE TABLE IF NOT EXISTS telvor_events(id INTEGER PRIMARY KEY "
                     "AUTOINCREMENT,event_code TEXT,priority INTEGER,report_count INTEGER,"
                     "event_time BIGINT,event_content BLOB,last_upload_failed_time INTEGER,"
                     "running INTEGER);PRAGMA journal_mode=WAL;PRAGMA synchronous=FULL;",
                     nullptr, nullptr, nullptr),
        db);
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db,
                           "INSERT INTO telvor_events (event_code, priority, report_count, "
                           "event_time, event_content, last_upload_failed_time, running) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?)",
                           -1, &insert, nullptr),
        db);
  const auto start = Clock::now();
  for (int n = 0; n < count; ++n) {
    const size_t i = n % events.size();
    const TelvorRequest& event = events[i];
    sqlite3_bind_text(insert, 1, event.event_code_.data(),
                      static_cast<int>(event.event_code_.size()), SQLITE_STATIC);
    sqlite3_bind_int(insert, 2, event.priority_);
    sqlite3_bind_int64(insert, 3, event.report_count_);
    sqlite3_bind_int64(insert, 4, event.event_time_);
    sqlite3_bind_blob(insert, 5, contents[i].data(), static_cast<int>(contents[i].size()),
                      SQLITE_STATIC);
    sqlite3_bind_int(insert, 6, 0);
    sqlite3_bind_int(insert, 7, 1);
    Check(sqlite3_step(insert), db);
    sqlite3_reset(insert);
    volatile sqlite3_int64 row = sqlite3_last_insert_rowid(db);
    (void)row;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [EVENTS] [ROUNDS]\n", argv[0]);
    return 2;
  }
  const fs::path base = argv[1];
  const int count = argc > 2 ? std::atoi(argv[2]) : 5000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  const std::vector<TelvorRequest> events = MakeEvents(kDistinctEvents);
  std::vector<std::string> contents;
  for (const auto& event : events) contents.push_back(ParamsToJson(event.params_));

  std::vector<double> ours, raw;
  for (int r = 0; r < rounds; ++r) {
    // Alternate which side goes first, so neither always meets a warmer machine.
    if (r % 2 == 0) {
      ours.push_back(Ours(base / "ours", events, count));
      raw.push_back(Raw(base / "raw", events, contents, count));
    } else {
      raw.push_back(Raw(base / "raw", events, contents, count));
      ours.push_back(Ours(base / "ours", events, count));
    }
  }
  fs::remove_all(base / "ours");
  fs::remove_all(base / "raw");
  // Each round's two runs met the same machine: the ratio is the median of the rounds' ratios.
  std::vector<double> ratios;
  for (int r = 0; r < rounds; ++r) ratios.push_back(raw[r] / ours[r]);
  const double o = bench::Median(ours), t = bench::Median(raw);
  fmt::print("{} events of {} bytes each in {}, median of {} interleaved rounds\n", count,
             contents.front().size(), base.string(), rounds);
  fmt::print(
      "RecordRequest {:9.0f} events/s   raw SQLite {:9.0f} events/s   ratio {:.3f} "
      "(target >= 0.8)\n",
      count / o, count / t, bench::Median(ratios));
  return 0;
}
