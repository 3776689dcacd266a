// The message-handler table (see ipc.h).
#include "common/ipc/ipc.h"

#include <thread>
#include <utility>

namespace ipc {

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

}  // namespace ipc
