// The usage events an in-process test reports, seen where they reach the process's transport
// (its observer seam), in the order handed over. One recorder at a time; it detaches at the end.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "telvor_sdk/report/transport_mgr.h"

namespace test_support {

class ReportRecorder {
 public:
  ReportRecorder() {
    TransportMgr::GetInstance().SetObserver([this](const TelvorRequest& request) {
      nlohmann::json params = nlohmann::json::object();
      for (const auto& [key, value] : request.params_) params[key] = value;
      std::lock_guard lock(mutex_);
      events_.push_back({{"event", request.event_code_}, {"params", std::move(params)}});
    });
  }
  ~ReportRecorder() { TransportMgr::GetInstance().SetObserver({}); }
  ReportRecorder(const ReportRecorder&) = delete;
  ReportRecorder& operator=(const ReportRecorder&) = delete;

  // Every event {"event": code, "params": {...}} so far, or only those with code `name`.
  std::vector<nlohmann::json> Events(const std::string& name = "") const {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> events;
    for (const nlohmann::json& event : events_) {
      if (name.empty() || event.at("event") == name) events.push_back(event);
    }
    return events;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<nlohmann::json> events_;
};

}  // namespace test_support
