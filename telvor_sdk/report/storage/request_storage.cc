// Opening the queue, the stale-row repair and the writes of single requests.
#include "telvor_sdk/report/storage/request_storage.h"

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <exception>
#include <thread>
#include <utility>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include "platform/base/no_follow_folder.h"
#include "platform/base/wide.h"
#include "platform/base/win32_error.h"
#include "platform/kernel/kernel.h"
#include "platform/machine/known_folders.h"
#include "telvor_sdk/report/storage/app_key.h"
#include "telvor_sdk/report/storage/request_json.h"

namespace {

constexpr const char* kMutexPrefix = "TTelvorClient_";

// POWER(x, y): both arguments as floating-point values, x raised to y.
void PowerFunction(sqlite3_context* context, int /*argc*/, sqlite3_value** argv) {
  sqlite3_result_double(context,
                        std::pow(sqlite3_value_double(argv[0]), sqlite3_value_double(argv[1])));
}

// Waits for another connection's lock by retrying every millisecond, up to the usual busy
// time-out. SQLite's own busy wait sleeps up to 100 ms between tries, so a connection of a busy
// queue that several processes write at once can miss every moment the lock is free and give up;
// short tries catch the lock between two of their commits.
int RetryWhileBusy(void* started, int count) {
  auto& start = *static_cast<std::chrono::steady_clock::time_point*>(started);
  const auto now = std::chrono::steady_clock::now();
  if (count == 0) start = now;
  if (now - start >= SqliteDatabase::kBusyTimeout) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 1;
}

}  // namespace

RequestStorage::RequestStorage(LogSink log, Clock now)
    : log_(std::move(log)), now_(std::move(now)) {}

RequestStorage::~RequestStorage() = default;  // statements go before the connection

int64_t RequestStorage::SystemSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void RequestStorage::Log(std::string_view function, std::string_view text,
                         const std::source_location& where) const {
  if (log_) log_(function, text, where);
}

std::filesystem::path RequestStorage::GetStorageDir(const std::string& folder) {
  if (!folder.empty()) return folder;
  const auto app_data =
      platform::KnownFolderPath(platform::CSIDL_APPDATA | platform::CSIDL_FLAG_CREATE);
  if (!app_data) return {};
  // An existing folder counts as made; a link planted at either is not followed.
  const std::filesystem::path relative = std::filesystem::path("Zorvane") / "telvor";
  if (platform::MakeFolderChainNoFollow(*app_data, relative, 0777) !=
      platform::FolderRefusal::kNone) {
    return {};
  }
  return *app_data / relative;
}

namespace {

std::string QueueFileName(const std::string& app_key) { return "tq_" + app_key + "_0e.db"; }

}  // namespace

std::filesystem::path RequestStorage::GetDbPath(const std::string& folder,
                                                const std::string& app_key) {
  return GetStorageDir(folder) / QueueFileName(app_key);
}

std::string RequestStorage::CreateTableSql() const {
  return "CREATE TABLE IF NOT EXISTS telvor_events(id INTEGER PRIMARY KEY AUTOINCREMENT,"
         "event_code TEXT,priority INTEGER,report_count INTEGER,event_time BIGINT,"
         "event_content BLOB,last_upload_failed_time INTEGER,running INTEGER)";
}

std::wstring RequestStorage::DbDir() const { return platform::WideFromPath(dir_); }

std::wstring RequestStorage::DbName() const {
  return platform::WideFromPath(QueueFileName(app_key_));
}

bool RequestStorage::Init(const std::string& folder, const std::string& app_key) {
  if (!IsValidAppKey(app_key)) {
    // The key names a file and a mutex: only the 16 letters and digits of a real key pass.
    Log("RequestStorage::Init", "db init error: the app key is not 16 of [A-Z0-9]");
    return false;
  }
  app_key_ = app_key;
  dir_ = GetStorageDir(folder);
  Open();  // makes the folder, the table, WAL with full synchronisation, the busy time-out
  if (!IsOpen()) {
    Log("RequestStorage::Init", fmt::format("db init error:{}, path: {}", OpenError(),
                                            (dir_ / QueueFileName(app_key_)).string()));
    return false;
  }
  sqlite3_busy_handler(db_->getHandle(), RetryWhileBusy, &busy_since_);
  return CreateTableIfNotExist() && UpdateRequestState();
}

bool RequestStorage::CreateTableIfNotExist() {
  try {
    sqlite3_create_function(db_->getHandle(), "POWER", 2, SQLITE_UTF8, nullptr, PowerFunction,
                            nullptr, nullptr);
    db_->exec(CreateTableSql());
    db_->exec("SELECT POWER(2, 2)");  // fails when the function is not usable
    return true;
  } catch (const std::exception& e) {
    Log("RequestStorage::CreateTableIfNotExist", fmt::format("db query error:{}", e.what()));
    return false;
  }
}

bool RequestStorage::UpdateRequestState() {
  try {
    // The mutex is created under the write lock: a process that opens the queue after us finds
    // the mutex and leaves the rows alone, and cannot mark any row running before our repair is
    // committed, so the repair only ever touches rows of processes that are gone.
    SQLite::Transaction transaction(*db_, SQLite::TransactionBehavior::IMMEDIATE);
    const platform::HANDLE mutex = platform::CreateMutexA(true, kMutexPrefix + app_key_);
    // Never closed: the mutex says "a live process holds this queue" until this process ends.
    if (mutex == nullptr) {
      Log("RequestStorage::UpdateRequestState",
          fmt::format("db query error:named mutex failed ({})", platform::GetLastError()));
      return false;
    }
    if (platform::GetLastError() == platform::ERROR_ALREADY_EXISTS) return true;
    db_->exec("UPDATE telvor_events SET running=0");
    transaction.commit();
    Log("RequestStorage::UpdateRequestState", "update db state........");
    return true;
  } catch (const std::exception& e) {
    Log("RequestStorage::UpdateRequestState", fmt::format("db query error:{}", e.what()));
    return false;
  }
}

bool RequestStorage::RecordRequest(const TelvorRequest& request, bool running, int64_t& row_id) {
  if (!db_) return false;
  try {
    // A single statement in autocommit takes the write lock for itself and waits for it like
    // any other; the new id is read on the same connection. Prepared once: every event passes.
    if (!insert_) {
      insert_ = std::make_unique<SQLite::Statement>(
          *db_,
          "INSERT INTO telvor_events (event_code, priority, report_count, event_time, "
          "event_content, last_upload_failed_time, running) VALUES (?, ?, ?, ?, ?, ?, ?)");
    }
    SQLite::Statement& insert = *insert_;
    insert.reset();
    std::string& content = content_;
    ParamsToJson(request.params_, content);
    insert.bindNoCopy(1, request.event_code_);
    insert.bind(2, request.priority_);
    insert.bind(3, static_cast<int64_t>(request.report_count_));
    insert.bind(4, request.event_time_);
    insert.bindNoCopy(5, content.data(), static_cast<int>(content.size()));
    insert.bind(6, 0);
    insert.bind(7, running ? 1 : 0);
    insert.exec();
    row_id = db_->getLastInsertRowid();
    return true;
  } catch (const std::exception& e) {
    Log("RequestStorage::RecordRequest", fmt::format("db query error:{}", e.what()));
    return false;
  }
}

bool RequestStorage::DeleteRequest(int64_t row_id) {
  if (!db_) return false;
  try {
    SQLite::Statement remove(*db_, "DELETE FROM telvor_events WHERE id=?");
    remove.bind(1, row_id);
    return remove.exec() == 1;
  } catch (const std::exception& e) {
    Log("RequestStorage::DeleteRequest", fmt::format("db query error:{}", e.what()));
    return false;
  }
}

bool RequestStorage::UpdateRequest(const TelvorRequest& request) {
  return StoreAttempt(request, false, "RequestStorage::UpdateRequest");
}

bool RequestStorage::UpdateFailedRequest(const TelvorRequest& request) {
  return StoreAttempt(request, true, "RequestStorage::UpdateFailedRequest");
}

bool RequestStorage::StoreAttempt(const TelvorRequest& request, bool park, const char* function) {
  if (!db_) return false;
  try {
    SQLite::Statement update(*db_,
                             park ? "UPDATE telvor_events SET event_content = ?, report_count = ?, "
                                    "last_upload_failed_time = ?, running = ? WHERE id=?"
                                  : "UPDATE telvor_events SET event_content = ?, report_count = ?, "
                                    "last_upload_failed_time = ? WHERE id=?");
    const std::string content = ParamsToJson(request.params_);
    int index = 1;
    update.bindNoCopy(index++, content.data(), static_cast<int>(content.size()));
    update.bind(index++, static_cast<int64_t>(request.report_count_));
    update.bind(index++, now_());
    if (park) update.bind(index++, 0);
    update.bind(index, request.row_id_);
    update.exec();
    return true;
  } catch (const std::exception& e) {
    Log(function, fmt::format("db query error:{}", e.what()));
    return false;
  }
}
