// The reporting receiver: the reporting service's TCP end on loopback. A key pair is made at
// start; its public half is written to "<root>/report_public_key.pem" (the installer's
// MIROLAN_REPORT_PUBLIC_KEY), the private half stays in memory. Each connection carries one
// request frame; its events are decoded and each is logged as one JSON line to
// "<root>/report_events.jsonl":
//   {"seq":1,"conn":1,"mode":"ok","app_key":"...","event_code":"...","time_ms":...,
//    "params":{...}}
// (a frame that does not decode gives {"seq":..,"conn":..,"mode":..,"error":"...","size":N}).
// The answer follows the description's "report" entries (backend_description.h). The lines of a
// frame are written whole or not at all (line_log.h); a frame whose events could not be written
// (a full disk) is answered with the failure result -1 whatever the entries say, so that the
// installer keeps the events in its queue and sends them again.
//
// Every wait is bounded: a frame must arrive within kFrameTimeout, and Stop ends every
// connection, hanging ones included.
//
// Threads: Start runs the accept thread and one thread per connection; Stop from any thread
// joins them all.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "telvor_sdk/packet/rsa_key.h"
#include "tools/mirolan-backend/backend_description.h"
#include "tools/mirolan-backend/line_log.h"

namespace backend {

class ReportReceiver {
 public:
  static constexpr std::chrono::seconds kFrameTimeout{10};
  static constexpr char kPublicKeyFile[] = "report_public_key.pem";
  static constexpr char kEventsFile[] = "report_events.jsonl";

  ReportReceiver(std::filesystem::path root, std::vector<ReportFault> faults);
  ~ReportReceiver();
  ReportReceiver(const ReportReceiver&) = delete;
  ReportReceiver& operator=(const ReportReceiver&) = delete;

  // Makes the key pair in memory (or, with `key_file`, reads its private key from that file
  // when it holds one, so that a restarted receiver can read what was protected for the earlier
  // one), binds 127.0.0.1:`port` (0: any free port) and listens; the port, or -1 with `error`
  // set: also for a key file that cannot be read (a folder, a FIFO: "cannot read the report key
  // FILE: it is a folder") or holds no private key. Writes no file: a start that fails later
  // leaves a running receiver's files alone.
  int Bind(int port, const std::filesystem::path& key_file, std::string& error);
  // Once every port of the back end is bound: writes the fresh private key to the `key_file`
  // Bind was given when it was missing (made, mode 0600) or empty (filled, made 0600), the
  // public key (replaced whole) and opens the event log. False with `error` set. The files it
  // made go to `made`, so that a start that fails can remove them.
  bool Publish(std::string& error, std::vector<std::filesystem::path>& made);
  void Start();
  void Stop();

 private:
  void AcceptLoop();
  void Serve(int fd, uint64_t conn);
  ReportFault NextFault();

  std::filesystem::path root_;
  std::vector<ReportFault> faults_;
  std::optional<telvor::RsaKey> private_key_;
  std::string public_pem_;              // written by Publish
  std::string new_private_pem_;         // for `new_key_file_`, written by Publish
  std::filesystem::path new_key_file_;  // a key file Bind found missing or empty
  bool fill_key_file_ = false;          // it was there, empty
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};  // a pipe: written by Stop, wakes every wait
  std::atomic<bool> stop_{false};
  std::thread accept_thread_;

  std::mutex mutex_;
  std::vector<std::thread> connections_;  // guarded by mutex_
  size_t fault_index_ = 0;                // guarded by mutex_
  uint64_t conn_count_ = 0;               // guarded by mutex_
  std::mutex log_mutex_;  // numbers and writes one frame's lines at a time
  uint64_t seq_ = 0;      // guarded by log_mutex_
  LineLog log_{"the report event log"};
};

}  // namespace backend
