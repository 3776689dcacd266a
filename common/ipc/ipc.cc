// Packets, sending and the process-wide manager (see ipc.h).
#include "common/ipc/ipc.h"

#include <unistd.h>

#include <utility>

#include "common/utils/system.h"
#include "common/utils/text_system.h"

namespace ipc {

std::shared_ptr<IpcPacket> MakePacket(int32_t to, int32_t msg_id, nlohmann::json data,
                                      bool handle_self_ipc) {
  // The static local asks about elevation once per process, on the first packet made, and every
  // later packet reuses that answer.
  static const bool elevated = utils::IsElevated();
  auto packet = std::make_shared<IpcPacket>();
  // own_client_id_ is read when the packet is made, so a packet built before start-up sets the id
  // carries sender 0.
  packet->from = IpcManager::Instance().own_client_id_;
  packet->to = to;
  packet->msg_id = msg_id;
  packet->data = std::move(data);
  packet->uac = elevated;
  packet->handle_self_ipc = handle_self_ipc;
  packet->unique_id = utils::NewGuidString();
  packet->from_process_id = static_cast<uint64_t>(::getpid());
  // A target process of 0 addresses every process of the receiving client.
  packet->to_process_id = 0;
  return packet;
}

bool Send(std::shared_ptr<IpcPacket> packet, bool global) {
  IpcManager& manager = IpcManager::Instance();
  if (!packet || manager.stop_.load()) return false;
  // transport() hands back its own shared_ptr copy, so a SetTransport running meanwhile cannot
  // destroy the transport during this send.
  return manager.transport()->Send(*packet, global);
}

IpcManager& IpcManager::Instance() {
  static IpcManager manager;
  return manager;
}

IpcManager::IpcManager() : transport_(DefaultTransport()) {}

IpcManager::~IpcManager() {
  // The stop flag comes first so no dispatch starts a new thread. The receiver's release then
  // waits for its task, and only after that are the handler and responder threads joined.
  stop_.store(true);
  ResetReceiver(nullptr);
  msg_handler_->JoinHandlers();
  query_responser_->JoinResponders();
}

void IpcManager::ResetReceiver(std::unique_ptr<IpcReceiver> receiver) {
  // The old receiver is moved out before the new one is installed and destroyed last, so its wait
  // for its task happens while receiver_ already names the new one.
  std::unique_ptr<IpcReceiver> old = std::move(receiver_);
  receiver_ = std::move(receiver);
  old.reset();
}

void IpcManager::Stop() {
  // Wake makes the pending receive return at once instead of after its 2000 ms timeout.
  stop_.exchange(true);
  if (receiver_) receiver_->Wake();
}

std::shared_ptr<Transport> IpcManager::transport() {
  std::lock_guard lock(transport_mutex_);
  return transport_;
}

std::shared_ptr<Transport> IpcManager::SetTransport(std::shared_ptr<Transport> transport) {
  // A null argument is swapped for the default before locking, so transport_ is never null and
  // Send can call through it.
  if (!transport) transport = DefaultTransport();
  std::lock_guard lock(transport_mutex_);
  return std::exchange(transport_, std::move(transport));
}

}  // namespace ipc
