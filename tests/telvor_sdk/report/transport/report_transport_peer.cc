// A process that reports through the process's transport, for the transport's process tests.
//   report_transport_peer QUEUE_DIR PORT PUBLIC_KEY_PEM COUNT [exit]
// Starts the transport (app key T0T1T2T3T4T5T6T7, host 127.0.0.1:PORT, the queue in QUEUE_DIR,
// the receiver's key through MIROLAN_REPORT_PUBLIC_KEY) and reports COUNT events "dt_peer" with
// "log_id" 0..COUNT-1. COUNT > 0: prints "stored" once the queue holds them and waits to be
// killed (with "exit": prints "reported" and returns from main at once, without stopping the
// transport, which the process's exit then does). COUNT 0: waits until the queue is
// empty, prints "empty", stops the transport and exits.
// Exit 0, 1 when the queue never emptied within a minute, 2 for a bad command line.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>

#include "telvor_sdk/report/transport_mgr.h"

namespace {

constexpr char kAppKey[] = "T0T1T2T3T4T5T6T7";

int64_t QueueRows(const std::string& dir) {
  try {
    SQLite::Database db(dir + "/tq_" + kAppKey + "_0e.db", SQLite::OPEN_READONLY, 3000);
    return db.execAndGet("SELECT COUNT(*) FROM telvor_events").getInt64();
  } catch (const std::exception&) {
    return -1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) return 2;
  const bool exit_without_stop = argc == 6 && std::string(argv[5]) == "exit";
  const std::string dir = argv[1];
  const int count = std::atoi(argv[4]);
  setenv("MIROLAN_REPORT_PUBLIC_KEY", argv[3], 1);
  TransportSettings settings = TransportSettings::FromEnvironment();
  settings.app_key = kAppKey;
  settings.host = "127.0.0.1";
  settings.port = static_cast<uint16_t>(std::atoi(argv[2]));
  settings.storage_dir = dir;
  TransportMgr& transport = TransportMgr::GetInstance();
  transport.Start(settings);
  for (int i = 0; i < count; ++i) {
    auto request = transport.MakeRequest("dt_peer", {{"log_id", std::to_string(i)}});
    transport.AddRequest(std::move(request));
  }
  using namespace std::chrono_literals;
  const auto limit = std::chrono::steady_clock::now() + 60s;
  if (exit_without_stop) {
    std::puts("reported");
    std::fflush(stdout);
    return 0;
  }
  if (count > 0) {
    while (QueueRows(dir) < count) std::this_thread::sleep_for(10ms);
    std::puts("stored");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(1s);
  }
  while (QueueRows(dir) != 0) {
    if (std::chrono::steady_clock::now() > limit) return 1;
    std::this_thread::sleep_for(50ms);
  }
  std::puts("empty");
  std::fflush(stdout);
  transport.Stop();
  return 0;
}
