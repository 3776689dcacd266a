// The usage events an installer left in its reporting queue under a machine root: those its exit
// did not wait to deliver (the exit waits for the service only within fixed bounds, which a busy
// machine may pass), which the next run sends. A test that expects an event accepts it at the
// receiver or here. Link SQLiteCpp.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

namespace test_support {

// The parameters of each event in the request queues ("tq_<app key>_0e.db") in the product's
// "db" folder of every user of `machine_root`, one JSON object each ({"event_code": ...,
// "log_id": ..., ...}). A queue that cannot be read adds the reason as {"error": ...}.
inline std::vector<nlohmann::json> QueuedEvents(const std::filesystem::path& machine_root) {
  namespace fs = std::filesystem;
  std::vector<nlohmann::json> events;
  std::error_code ec;
  for (const fs::directory_entry& user :
       fs::directory_iterator(machine_root / "drive_c" / "users", ec)) {
    const fs::path db = user.path() / "AppData" / "Roaming" / "Zorvane" / "Mirolan" / "db";
    std::error_code db_ec;
    for (const fs::directory_entry& file : fs::directory_iterator(db, db_ec)) {
      const std::string name = file.path().filename().string();
      if (!name.starts_with("tq_") || !name.ends_with("_0e.db")) continue;
      try {
        SQLite::Database queue(file.path().string(), SQLite::OPEN_READONLY);
        SQLite::Statement rows(queue, "SELECT CAST(event_content AS TEXT) FROM telvor_events");
        while (rows.executeStep()) {
          events.push_back(nlohmann::json::parse(rows.getColumn(0).getString(), nullptr, false));
        }
      } catch (const std::exception& e) {
        events.push_back({{"error", file.path().string() + ": " + e.what()}});
      }
    }
  }
  return events;
}

// The parameters of every usage event of a run by its "log_id": those of `received` (the
// receiver's lines, {"event_code": ..., "params": {...}}, as BackendProcess::ReceivedEvents gives
// them), and those left in the queues of `machine_root`, of which `*queued` counts the ones the
// receiver did not get. An event may be in both (its answer came too late to delete its row).
inline std::map<std::string, nlohmann::json> EventsOfTheRun(
    const std::vector<nlohmann::json>& received, const std::filesystem::path& machine_root,
    int* queued) {
  std::map<std::string, nlohmann::json> events;
  for (const nlohmann::json& line : received) {
    const nlohmann::json& params = line.at("params");
    events.emplace(params.value("log_id", ""), params);
  }
  *queued = 0;
  for (const nlohmann::json& params : QueuedEvents(machine_root)) {
    if (params.is_object() && events.emplace(params.value("log_id", ""), params).second) {
      ++*queued;
    }
  }
  return events;
}

}  // namespace test_support
