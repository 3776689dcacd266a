// Stand-in for the shared-memory IPC layer (see ipc.h): same interface, nothing leaves the
// process.
#include "common/ipc/ipc.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/utils/system.h"
#include "common/utils/text_system.h"

namespace ipc {
namespace {

std::mutex g_sent_mutex;
std::vector<SentPacket> g_sent;  // guarded by g_sent_mutex

// The real receive loop wakes at least every 2000 ms to look at the stop flag; the stand-in has
// nothing to receive and looks more often, so shut-down is not held up.
constexpr auto kStopPoll = std::chrono::milliseconds(20);

}  // namespace

std::shared_ptr<IpcPacket> MakePacket(int32_t to, int32_t msg_id, nlohmann::json data,
                                      bool handle_self_ipc) {
  static const bool elevated = utils::IsElevated();
  auto packet = std::make_shared<IpcPacket>();
  packet->from = IpcManager::Instance().own_client_id_;
  packet->to = to;
  packet->msg_id = msg_id;
  packet->data = std::move(data);
  packet->uac = elevated;
  packet->handle_self_ipc = handle_self_ipc;
  packet->unique_id = utils::NewGuidString();
  packet->from_process_id = static_cast<uint64_t>(getpid());
  packet->to_process_id = 0;
  return packet;
}

bool Send(std::shared_ptr<IpcPacket> packet, bool global) {
  if (!packet || IpcManager::Instance().stop_.load()) return false;
  std::lock_guard lock(g_sent_mutex);
  g_sent.push_back({*packet, global});
  return false;
}

std::vector<SentPacket> StandinSentPackets() {
  std::lock_guard lock(g_sent_mutex);
  return g_sent;
}

void StandinClearSentPackets() {
  std::lock_guard lock(g_sent_mutex);
  g_sent.clear();
}

bool IpcMsgHandler::Register(Entry entry) {
  std::lock_guard lock(mutex_);
  return entries_.emplace(entry.msg_id, std::move(entry)).second;
}

void IpcMsgHandler::Dispatch(std::shared_ptr<IpcPacket> packet) {
  if (!packet || packet->to != IpcManager::Instance().own_client_id_) return;
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(packet->msg_id);
  if (found == entries_.end()) return;
  // Entries are never removed, so the thread may call through the stored entry.
  const Entry* entry = &found->second;
  std::thread([entry, packet = std::move(packet)]() mutable {
    entry->handler(std::move(packet));
  }).detach();
}

IpcReceiver::~IpcReceiver() {
  if (future_.valid()) future_.wait();
}

void IpcReceiver::Start() {
  future_ = std::async(std::launch::async, [this] { Run(); });
}

void IpcReceiver::Run() {
  IpcManager& manager = IpcManager::Instance();
  while (!manager.stop_.load()) std::this_thread::sleep_for(kStopPoll);
}

IpcManager& IpcManager::Instance() {
  static IpcManager manager;
  return manager;
}

void IpcManager::ResetReceiver(std::unique_ptr<IpcReceiver> receiver) {
  std::unique_ptr<IpcReceiver> old = std::move(receiver_);
  receiver_ = std::move(receiver);
  old.reset();
}

}  // namespace ipc
