// The store stand-in as an IPC peer, while it stays running: it listens as the store (client
// 10001, "AppStore") and as the store's SDK (client 20001, "RezozAde") on the global and the
// local channel of each, records every message it receives, answers queries, and plays a
// script of messages to send.
//
// The message record is JSON lines beside the start record (start_record.h): the start
// record's path with its extension replaced by ".ipc.jsonl" (MirolanStore.exe.starts.jsonl gives
// MirolanStore.exe.starts.ipc.jsonl). One line per message, written in one append:
//   {"channel":"AppStore","global":true,"packet":{...the packet's JSON...}}
//   {"channel":"AppStore","global":true,"text":"..."}              (not JSON)
//   {"sent":true,"delivered":true,"global":true,"packet":{...}}    (a scripted message)
//   {"answered":true,"channel":"<response channel>","answer":{...}} (a query answered)
//
// A query (a packet for this client with a response channel and {"query_id","data"}) is
// answered on its response channel, in the namespace its "uac" names (global when absent),
// with {"client": <channel name>, "pid": <process id>, "query_id": N, "data": <the query's data>}.
//
// The script ($MIROLAN_STORE_IPC_SCRIPT, JSON lines, played once in order from the start) says
// what to send; each line:
//   {"msg_id":50002, "data":{"code":3},          the message (required)
//    "to":10008, "from":10001, "global":true,    defaults as shown
//    "on_msg":80001,                             first wait until a message with this number
//                                                was received (optional)
//    "after_ms":500,                             then wait this long (default 0)
//    "retry_ms":5000}                            resend every 100 ms until a receiver takes it,
//                                                at most this long (default 5000)
//
// Threads: one receive task per channel and one script thread, all owned and ended by the peer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/ipc/receive_loop.h"

namespace store_standin {

// Where the messages of a process whose start record is `start_record` are recorded.
std::filesystem::path MessageRecordPath(const std::filesystem::path& start_record);

class StorePeer {
 public:
  // Records into `record`; plays `script` (empty path: none).
  StorePeer(std::filesystem::path record, std::filesystem::path script);
  ~StorePeer();  // ends the receive tasks and the script
  StorePeer(const StorePeer&) = delete;
  StorePeer& operator=(const StorePeer&) = delete;

  // Starts listening and the script.
  void Start();

 private:
  void OnMessage(int32_t client_id, bool global, std::string_view bytes);
  void Answer(int32_t client_id, std::string_view text);
  void PlayScript();
  // False when the peer ends first.
  bool WaitForMessage(int32_t msg_id);
  bool Pause(std::chrono::milliseconds how_long);
  void Record(const nlohmann::json& line);

  const std::filesystem::path record_;
  const std::filesystem::path script_;
  std::atomic<bool> stop_{false};
  std::vector<std::unique_ptr<ipc::ReceiveLoop>> loops_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<int32_t> received_ids_;  // guarded by mutex_
  std::thread script_thread_;
};

}  // namespace store_standin
