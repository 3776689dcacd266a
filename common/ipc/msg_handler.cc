// The message-handler table and its handler threads (see ipc.h).
#include "common/ipc/ipc.h"

#include <utility>

namespace ipc {

IpcMsgHandler::~IpcMsgHandler() { JoinHandlers(); }

bool IpcMsgHandler::Register(Entry entry) {
  std::lock_guard lock(mutex_);
  return entries_.emplace(entry.msg_id, std::move(entry)).second;
}

void IpcMsgHandler::Dispatch(std::shared_ptr<IpcPacket> packet) {
  const IpcManager& manager = IpcManager::Instance();
  if (!packet || packet->to != manager.own_client_id_) return;
  std::lock_guard lock(mutex_);
  // Tested under the lock JoinHandlers takes after the flag is set, so shut-down sees every
  // thread that starts.
  if (manager.stop_.load()) return;
  const auto found = entries_.find(packet->msg_id);
  if (found == entries_.end()) return;
  JoinFinished();
  HandlerThread& slot = threads_.emplace_back();
  try {
    // Entries are never removed, so the thread may call through the stored entry.
    const Entry* entry = &found->second;
    slot.thread = std::thread([entry, &slot, packet = std::move(packet)]() mutable {
      entry->handler(std::move(packet));
      slot.finished.store(true);
    });
  } catch (...) {
    threads_.pop_back();
    throw;
  }
}

void IpcMsgHandler::JoinHandlers() {
  std::list<HandlerThread> started;
  {
    std::lock_guard lock(mutex_);
    started.splice(started.end(), threads_);
  }
  // Outside the lock: a handler may register or dispatch meanwhile.
  for (HandlerThread& handler : started) handler.thread.join();
}

void IpcMsgHandler::JoinFinished() {
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (it->finished.load()) {
      it->thread.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace ipc
