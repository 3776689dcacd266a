// A transport of the test's own against the real reporting receiver (mirolan-backend as a child
// process), with its queue in a scratch machine root.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>

#include "telvor_sdk/packet/report_key_settings.h"
#include "telvor_sdk/packet/session_key.h"
#include "telvor_sdk/report/transport_mgr.h"
#include "tests/platform/registry/temp_root.h"
#include "tests/support/backend_process/backend_process.h"

namespace transport_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr char kAppKey[] = "T0T1T2T3T4T5T6T7";

// A loopback port nobody listens on (taken from the system, then released).
inline int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

inline std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Polls `done` every 20 ms until it holds or `limit` passes.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class TransportTest : public ::testing::Test {
 protected:
  fs::path QueueDir() const { return root_.path() / "queue"; }
  fs::path QueueFile() const {
    return QueueDir() / ("tq_" + std::string(kAppKey) + "_0e.db");
  }

  // Starts the receiver with `report` as its "report" entries (null: always "ok").
  void StartReceiver(const nlohmann::json& report, int port = 0) {
    fs::create_directories(backend_root_.path() / "root");
    // One key for every start of the receiver in a test, so a restart reads what was packed
    // for the earlier one.
    std::vector<std::string> args{"--report-key", (backend_root_.path() / "report.key").string()};
    if (port != 0) args.insert(args.end(), {"--report-port", std::to_string(port)});
    nlohmann::json description = nlohmann::json::object();
    if (!report.is_null()) description["report"] = report;
    ASSERT_TRUE(backend_.Start(backend_root_.path() / "root", description, args));
  }

  TransportSettings Settings(int port) {
    TransportSettings settings;
    settings.app_key = kAppKey;
    settings.host = "127.0.0.1";
    settings.port = static_cast<uint16_t>(port);
    settings.storage_dir = QueueDir().string();
    telvor::ReportKeySettings keys = telvor::ReportKeySettings::Defaults();
    keys.public_key_pem = ReadFile(backend_.report_public_key());
    settings.session_key = telvor::MakeSessionKey(keys);
    // Reads the request as the SDK log does, on the thread that logs it.
    settings.log_request = [this](std::string_view tag, const TelvorRequest& request) {
      std::lock_guard lock(tags_mutex_);
      tags_.emplace_back(tag);
      counts_.push_back(request.report_count_);
    };
    return settings;
  }

  // The report counts logged with `tag`, in order.
  std::vector<uint32_t> CountsOf(const std::string& tag) {
    std::lock_guard lock(tags_mutex_);
    std::vector<uint32_t> counts;
    for (size_t i = 0; i < tags_.size(); ++i) {
      if (tags_[i] == tag) counts.push_back(counts_[i]);
    }
    return counts;
  }

  size_t TagCount(const std::string& tag) {
    std::lock_guard lock(tags_mutex_);
    return static_cast<size_t>(std::count(tags_.begin(), tags_.end(), tag));
  }

  void Report(TransportMgr& transport, const std::string& code, TelvorRequest::Params params) {
    auto request = transport.MakeRequest(code, std::move(params));
    ASSERT_FALSE(request->packed_.empty());
    transport.AddRequest(std::move(request));
  }

  int64_t Query(const std::string& sql) const {
    SQLite::Database db(QueueFile().string(), SQLite::OPEN_READONLY, 3000);
    return db.execAndGet(sql).getInt64();
  }

  mirolan_test::TempMachineRoot root_;
  test_support::ScratchDir backend_root_;
  test_support::BackendProcess backend_{MIROLAN_BACKEND_BIN};
  std::mutex tags_mutex_;
  std::vector<std::string> tags_;  // guarded by tags_mutex_
  std::vector<uint32_t> counts_;   // each record's report count; guarded by tags_mutex_
};

}  // namespace transport_test
