// The message-handler table and its handler threads (see ipc.h).
#include "common/ipc/ipc.h"

#include <utility>

#include "common/ipc/filters.h"

namespace ipc {

IpcMsgHandler::~IpcMsgHandler() { JoinHandlers(); }

bool IpcMsgHandler::Register(Entry entry) {
  std::lock_guard lock(mutex_);
  return entries_.emplace(entry.msg_id, std::move(entry)).second;
}

void IpcMsgHandler::Dispatch(std::shared_ptr<IpcPacket> packet) {
  IpcManager& manager = IpcManager::Instance();
  if (Filtered(packet)) return;
  if (packet->response_channel && !packet->response_channel->empty()) {
    manager.query_responser_->OnQuery(std::move(packet));
    return;
  }
  std::lock_guard lock(mutex_);
  // Tested under the lock JoinHandlers takes after the flag is set, so shut-down sees every
  // thread that starts.
  if (manager.stop_.load()) return;
  const auto found = entries_.find(packet->msg_id);
  if (found == entries_.end()) return;
  const Entry* entry = &found->second;
  // The id a peer claims is all that tells a control message's sender apart.
  if (entry->only_from && packet->from != *entry->only_from) return;
  // Entries are never removed, so the thread may call through the stored entry.
  threads_.Start([entry, packet = std::move(packet)]() mutable {
    entry->handler(std::move(packet));
  });
}

void IpcMsgHandler::JoinHandlers() {
  // A dispatch that saw the stop flag clear has started its thread once the lock is free.
  { std::lock_guard lock(mutex_); }
  threads_.JoinAll();
}

}  // namespace ipc
