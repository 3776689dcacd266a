// The request queue: every usage event waits in a SQLite file until the reporting service has
// taken it, so it survives a failed upload, a stopped installer and a crash, and is sent again
// later by this process or by a later one.
//
// The file is "tq_<app key>_0e.db" in the storage folder, table `telvor_events`; its columns are
// read back by position, so their order is part of the file format:
//   0 id INTEGER PRIMARY KEY AUTOINCREMENT   the request's row id
//   1 event_code TEXT
//   2 priority INTEGER                       higher is loaded first
//   3 report_count INTEGER                   upload attempts so far
//   4 event_time BIGINT                      milliseconds since 1970 UTC
//   5 event_content BLOB                     the parameters, ParamsToJson (request_json.h)
//   6 last_upload_failed_time INTEGER        seconds since 1970 UTC; 0 until a failure
//   7 running INTEGER                        1 while a process holds the row as a request
// The connection has WAL journalling, full synchronisation, the SQL function POWER(x, y) and a
// busy wait of SqliteDatabase::kBusyTimeout that retries every millisecond, so a write made
// while other processes write waits its turn instead of being lost.
//
// Several processes may use one file. A row is handed to a caller only once its running mark is
// committed, so two processes never load the same row. Rows a vanished process left running are
// set back to waiting by the first process to open the queue: the one that creates the named
// mutex "TTelvorClient_<app key>" (held until it ends); it does so under the write lock, so a
// process that opens the queue meanwhile cannot mark a row running before the repair is done.
//
// Due rows: running 0, and either tried fewer than kImmediateAttempts times, or tried more and
// (attempts - 2)^2 seconds have passed since the last failure (64 s after the 10th attempt,
// 81 s after the 11th, ...), or its last failure lies in the future (stamped by a clock that ran
// ahead: the row would otherwise wait until that time comes). A row whose fields cannot be read
// back (not a JSON object of strings, a value out of its type's range, bigger than the bounds
// below) is deleted and logged, so it never blocks the rows behind it.
//
// Threads: one thread uses one object (the transport thread). No operation throws: errors of
// SQLite and of the JSON library are logged through the sink and become the result.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "common/sqlite/sqlite_database.h"

namespace SQLite {
class Statement;
}
#include "telvor_sdk/report/telvor_request.h"

class RequestStorage : public SqliteDatabase {
 public:
  // Where failures go: the function's qualified name, the text and the statement that made the
  // record. Level-3 records of the SDK log in the transport; nothing when empty.
  using LogSink = std::function<void(std::string_view function, std::string_view text,
                                     const std::source_location& where)>;
  // Whole seconds since 1970-01-01 UTC.
  using Clock = std::function<int64_t()>;

  static constexpr int kLoadLimit = 10;               // rows per LoadPendingRequests
  static constexpr uint32_t kImmediateAttempts = 10;  // below it a waiting row is always due
  static constexpr size_t kMaxEventCodeBytes = 1024;  // bounds of a row read back
  static constexpr size_t kMaxContentBytes = 1 << 20;
  static constexpr size_t kMaxParams = 4096;

  explicit RequestStorage(LogSink log = {}, Clock now = SystemSeconds);
  ~RequestStorage();

  static int64_t SystemSeconds();

  // Opens or creates the queue of `app_key` (IsValidAppKey; anything else is refused) in the
  // storage folder of `folder` (UTF-8), creates the table and POWER, and repairs stale rows when
  // this process is the first to open the queue. False when any of it fails.
  bool Init(const std::string& folder, const std::string& app_key);

  // Inserts `request` with `running` (failure time 0); on success `row_id` gets the new row's id,
  // else it is left as it was.
  bool RecordRequest(const TelvorRequest& request, bool running, int64_t& row_id);
  // True when exactly one row was deleted.
  bool DeleteRequest(int64_t row_id);
  // Stores the request's parameters and report count and stamps the failure time with now;
  // `running` stays.
  bool UpdateRequest(const TelvorRequest& request);
  // The same, and sets `running` to 0: the row waits until it is due.
  bool UpdateFailedRequest(const TelvorRequest& request);
  // Appends up to kLoadLimit due requests, highest priority first, then by row id, each marked
  // running. Appends nothing when the marks could not be committed.
  void LoadPendingRequests(TelvorRequestList& list);

  // `folder` when not empty; else the user's roaming application-data folder with
  // "Zorvane/telvor" (made when missing); else empty (the current directory).
  static std::filesystem::path GetStorageDir(const std::string& folder);
  static std::filesystem::path GetDbPath(const std::string& folder, const std::string& app_key);
  // The SQL condition that a row's wait after its last failure is over, at `now_seconds`.
  static std::string BuildBackoffCondition(int64_t now_seconds);

  // SqliteDatabase.
  std::string CreateTableSql() const override;
  std::wstring DbDir() const override;
  std::wstring DbName() const override;

 private:
  bool CreateTableIfNotExist();
  bool UpdateRequestState();
  bool StoreAttempt(const TelvorRequest& request, bool park, const char* function);
  void SelectAndMarkRunning(int limit, TelvorRequestList& list);
  void Log(std::string_view function, std::string_view text,
           const std::source_location& where = std::source_location::current()) const;

  LogSink log_;
  Clock now_;
  std::filesystem::path dir_;
  std::string app_key_;
  std::chrono::steady_clock::time_point busy_since_;  // of the busy wait in progress
  std::unique_ptr<SQLite::Statement> insert_;         // RecordRequest's, prepared on first use
  std::string content_;                               // RecordRequest's JSON, its storage reused
};
