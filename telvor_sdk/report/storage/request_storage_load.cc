// Loading due rows: the back-off condition, reading a row back into a request, and marking the
// rows running before they are handed out.
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include "platform/base/json_text.h"
#include "telvor_sdk/report/storage/request_json.h"
#include "telvor_sdk/report/storage/request_storage.h"

namespace {

// Column positions of `telvor_events`.
enum Column {
  kId = 0,
  kEventCode = 1,
  kPriority = 2,
  kReportCount = 3,
  kEventTime = 4,
  kEventContent = 5,
};

// An integer column within [low, high], or why not.
bool ReadInteger(const SQLite::Column& column, int64_t low, int64_t high, int64_t& value,
                 std::string& why) {
  if (!column.isInteger()) {
    why = fmt::format("{} is not an integer", column.getName());
    return false;
  }
  value = column.getInt64();
  if (value < low || value > high) {
    why = fmt::format("{} {} is out of range", column.getName(), value);
    return false;
  }
  return true;
}

// Text or blob bytes of at most `limit`, or why not.
bool ReadBytes(const SQLite::Column& column, size_t limit, std::string& bytes, std::string& why) {
  if (!column.isText() && !column.isBlob()) {
    why = fmt::format("{} is neither text nor blob", column.getName());
    return false;
  }
  const size_t size = static_cast<size_t>(column.getBytes());
  if (size > limit) {
    why = fmt::format("{} holds {} bytes, more than {}", column.getName(), size, limit);
    return false;
  }
  const char* data = static_cast<const char*>(column.getBlob());
  bytes.assign(data == nullptr ? "" : data, size);
  return true;
}

// The request a selected row stands for, or null with why.
std::shared_ptr<TelvorRequest> RequestFromRow(SQLite::Statement& row, std::string& why) {
  int64_t id = 0, priority = 0, report_count = 0, event_time = 0;
  std::string event_code, content;
  if (!ReadInteger(row.getColumn(kId), std::numeric_limits<int64_t>::min(),
                   std::numeric_limits<int64_t>::max(), id, why) ||
      !ReadInteger(row.getColumn(kPriority), std::numeric_limits<int32_t>::min(),
                   std::numeric_limits<int32_t>::max(), priority, why) ||
      !ReadInteger(row.getColumn(kReportCount), 0, std::numeric_limits<uint32_t>::max(),
                   report_count, why) ||
      !ReadInteger(row.getColumn(kEventTime), std::numeric_limits<int64_t>::min(),
                   std::numeric_limits<int64_t>::max(), event_time, why) ||
      !ReadBytes(row.getColumn(kEventCode), RequestStorage::kMaxEventCodeBytes, event_code, why) ||
      !ReadBytes(row.getColumn(kEventContent), RequestStorage::kMaxContentBytes, content, why)) {
    return nullptr;
  }
  const nlohmann::json object = platform::ParseOutsideJson(content);
  if (object.is_discarded()) {
    why = "event_content is not JSON";
    return nullptr;
  }
  if (object.is_object() && object.size() > RequestStorage::kMaxParams) {
    why = fmt::format("event_content holds {} members, more than {}", object.size(),
                      RequestStorage::kMaxParams);
    return nullptr;
  }
  TelvorRequest::Params params;
  if (!JsonToParams(object, params)) {
    why = "event_content is not an object of strings";
    return nullptr;
  }
  auto request = std::make_shared<TelvorRequest>(std::move(event_code), std::move(params));
  request->row_id_ = id;
  request->priority_ = static_cast<int32_t>(priority);
  request->report_count_ = static_cast<uint32_t>(report_count);
  request->event_time_ = event_time;
  return request;
}

}  // namespace

std::string RequestStorage::BuildBackoffCondition(int64_t now_seconds) {
  // The wait after the last failure is (report_count - 2)^2 seconds. A failure stamped later
  // than now was stamped by a clock that ran ahead and has since been set right: its wait
  // cannot be measured, and the row is due rather than parked until that clock's time comes.
  const uint32_t now = static_cast<uint32_t>(now_seconds);
  return fmt::format(
      "(last_upload_failed_time > {0} OR "
      "({0} - last_upload_failed_time) > POWER((report_count - 3 + 1), 2))",
      now);
}

void RequestStorage::LoadPendingRequests(TelvorRequestList& list) {
  if (!db_) return;
  try {
    SelectAndMarkRunning(kLoadLimit, list);
  } catch (const std::exception& e) {
    Log("RequestStorage::LoadPendingRequests",
        fmt::format("LoadPendingRequests db error:{}", e.what()));
  }
}

void RequestStorage::SelectAndMarkRunning(int limit, TelvorRequestList& list) {
  // The write lock is taken before the selection, so no other process selects the same rows
  // between our read and our marks; a deferred transaction would also fail outright, without
  // the busy wait, when another process wrote in between.
  SQLite::Transaction transaction(*db_, SQLite::TransactionBehavior::IMMEDIATE);
  const std::string due = fmt::format(
      "SELECT * FROM telvor_events WHERE running = 0 AND (report_count < {} OR {}) "
      "ORDER BY priority DESC, id ASC, report_count DESC LIMIT ?",
      kImmediateAttempts, BuildBackoffCondition(now_()));
  SQLite::Statement select(*db_, due);
  SQLite::Statement mark(*db_, "UPDATE telvor_events SET running=1 WHERE id=?");
  SQLite::Statement drop(*db_, "DELETE FROM telvor_events WHERE id=?");
  TelvorRequestList loaded;
  for (;;) {
    select.reset();
    select.bind(1, limit - static_cast<int>(loaded.size()));
    TelvorRequestList batch;
    std::vector<int64_t> bad;
    while (select.executeStep()) {
      std::string why;
      if (auto request = RequestFromRow(select, why)) {
        batch.push_back(std::move(request));
      } else {
        const int64_t id = select.getColumn(kId).getInt64();
        Log("RequestStorage::SelectAndMarkRunning",
            fmt::format("dropped unreadable row {}: {}", id, why));
        bad.push_back(id);
      }
    }
    for (const auto& request : batch) {
      mark.reset();
      mark.bind(1, request->row_id_);
      mark.exec();
    }
    for (const int64_t id : bad) {
      drop.reset();
      drop.bind(1, id);
      drop.exec();
    }
    loaded.splice(loaded.end(), batch);
    // The rows behind a dropped one fill its place; marked and dropped rows are not selected
    // again.
    if (bad.empty() || static_cast<int>(loaded.size()) >= limit) break;
  }
  transaction.commit();
  list.splice(list.end(), loaded);
}
