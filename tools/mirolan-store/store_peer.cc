#include "tools/mirolan-store/store_peer.h"

#include <unistd.h>

#include <chrono>
#include <exception>
#include <fstream>
#include <iostream>

#include "common/ipc/filters.h"
#include "common/ipc/ipc.h"
#include "common/utils/system.h"
#include "platform/base/json_text.h"
#include "tools/mirolan-store/start_record.h"

namespace store_standin {
namespace {

using nlohmann::json;

constexpr int32_t kStoreClientId = 10001;
constexpr int32_t kStoreSdkClientId = 20001;
constexpr auto kResendEvery = std::chrono::milliseconds(100);

std::string Line(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace

std::filesystem::path MessageRecordPath(const std::filesystem::path& start_record) {
  std::filesystem::path path = start_record;
  // replace_extension swaps only the last extension: x.starts.jsonl becomes x.starts.ipc.jsonl.
  path.replace_extension(".ipc.jsonl");
  return path;
}

StorePeer::StorePeer(std::filesystem::path record, std::filesystem::path script)
    : record_(std::move(record)), script_(std::move(script)) {}

StorePeer::~StorePeer() {
  {
    std::lock_guard lock(mutex_);
    // stop_ is set under mutex_ so that a waiter cannot test its predicate and then miss the
    // notify.
    stop_.store(true);
  }
  changed_.notify_all();
  for (auto& loop : loops_) loop->Stop();
  loops_.clear();
  if (script_thread_.joinable()) script_thread_.join();
}

void StorePeer::Start() {
  // Scripted messages come from the store.
  ipc::IpcManager::Instance().own_client_id_ = kStoreClientId;
  for (const int32_t client_id : {kStoreClientId, kStoreSdkClientId}) {
    for (const bool global : {true, false}) {
      auto loop = std::make_unique<ipc::ReceiveLoop>(
          ipc::GetClientName(client_id), global, stop_,
          [this, client_id, global](std::string_view bytes) { OnMessage(client_id, global, bytes); });
      loop->Start();
      loops_.push_back(std::move(loop));
    }
  }
  if (!script_.empty()) script_thread_ = std::thread([this] { PlayScript(); });
}

void StorePeer::OnMessage(int32_t client_id, bool global, std::string_view bytes) {
  // The text stops at the first NUL, the terminator Answer also sends; when there is none, it is
  // all the bytes.
  const std::string_view text = bytes.substr(0, bytes.find('\0'));
  json line = {{"channel", ipc::GetClientName(client_id)}, {"global", global}};
  const json packet = platform::ParseOutsideJson(text);
  if (packet.is_discarded()) {
    line["text"] = std::string(text);
    Record(line);
    return;
  }
  line["packet"] = packet;
  Record(line);
  // Only a numeric msg_id is noted. This wakes a script step whose on_msg waits for that number.
  if (packet.is_object() && packet.contains("msg_id") && packet["msg_id"].is_number()) {
    {
      std::lock_guard lock(mutex_);
      received_ids_.insert(packet["msg_id"].get<int32_t>());
    }
    changed_.notify_all();
  }
  Answer(client_id, text);
}

void StorePeer::Answer(int32_t client_id, std::string_view text) {
  std::shared_ptr<ipc::IpcPacket> packet;
  ipc::IpcQuery query;
  try {
    packet = ipc::ParseReceived(text);
    // A packet with no response channel is no query, and neither is one FilterReason flags. Parse
    // or data errors throw and are ignored here.
    if (!packet->response_channel || packet->response_channel->empty()) return;
    if (ipc::FilterReason(*packet, client_id, static_cast<uint64_t>(::getpid()))) return;
    query = packet->data.get<ipc::IpcQuery>();
  } catch (const std::exception&) {
    return;
  }
  const std::string& channel = *packet->response_channel;
  if (!ipc::IsSafeChannelName(channel)) return;
  const json answer = {{"client", ipc::GetClientName(client_id)},
                       {"pid", static_cast<long>(::getpid())},
                       {"query_id", query.query_id},
                       {"data", query.data}};
  std::string bytes = answer.dump(-1, ' ', false, json::error_handler_t::replace);
  // The answer goes out NUL-terminated, the form OnMessage strips.
  bytes.push_back('\0');
  const bool delivered =
      ipc::IpcManager::Instance().transport()->SendTo(channel, bytes, packet->uac.value_or(true));
  Record({{"answered", true}, {"channel", channel}, {"answer", answer}, {"delivered", delivered}});
}

void StorePeer::PlayScript() {
  std::ifstream in(script_);
  int line = 0;
  for (std::string text; !stop_.load() && std::getline(in, text);) {
    ++line;
    // Blank lines are skipped but still counted, so complaints give the file's own line number.
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    const json step = platform::ParseOutsideJson(text);
    if (!step.is_object() || !step.contains("msg_id")) {
      std::cerr << "MirolanStore.exe: line " << line << " of " << script_.string()
                << " is no script step (a JSON object with \"msg_id\"); skipped\n";
      Record({{"script_error", text}});
      continue;
    }
    try {
      // on_msg matches an id received at any time since Start, even before this step was read.
      // False means the peer is ending.
      if (step.contains("on_msg") && !WaitForMessage(step["on_msg"].get<int32_t>())) return;
      if (!Pause(std::chrono::milliseconds(step.value("after_ms", 0)))) return;
      auto packet = ipc::MakePacket(step.value("to", 10008), step["msg_id"].get<int32_t>(),
                                    step.value("data", json::object()), false);
      packet->from = step.value("from", kStoreClientId);
      // By default where an installer of this user listens: the machine-wide channel when
      // elevated, else the session's.
      const bool global = step.value("global", utils::IsElevated());
      // With the default retry_ms of 5000 and sends that keep failing, resends come every 100 ms
      // for about five seconds. A stop during a pause ends the whole script.
      const auto give_up =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(step.value("retry_ms", 5000));
      bool delivered = ipc::Send(packet, global);
      while (!delivered && std::chrono::steady_clock::now() < give_up) {
        if (!Pause(kResendEvery)) return;
        delivered = ipc::Send(packet, global);
      }
      Record({{"sent", true}, {"delivered", delivered}, {"global", global}, {"packet", *packet}});
    } catch (const std::exception& e) {
      std::cerr << "MirolanStore.exe: line " << line << " of " << script_.string()
                << " cannot be played (" << e.what() << "); skipped\n";
      Record({{"script_error", text}, {"what", e.what()}});
    }
  }
}

bool StorePeer::WaitForMessage(int32_t msg_id) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return stop_.load() || received_ids_.count(msg_id) != 0; });
  return !stop_.load();
}

bool StorePeer::Pause(std::chrono::milliseconds how_long) {
  std::unique_lock lock(mutex_);
  // wait_for with a predicate returns true when stop_ was seen. The pause therefore gives false
  // when the peer ends and true after the full time.
  return !changed_.wait_for(lock, how_long, [&] { return stop_.load(); });
}

// Each record line is its own AppendLine call, from the receive loops and the script thread alike;
// its result is dropped.
void StorePeer::Record(const json& line) { AppendLine(record_, Line(line)); }

}  // namespace store_standin
