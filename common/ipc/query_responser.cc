// The query-responder table and its answers (see ipc.h).
#include <utility>

#include "common/ipc/client_table.h"
#include "common/ipc/ipc.h"

namespace ipc {

IpcQueryResponser::~IpcQueryResponser() { JoinResponders(); }

bool IpcQueryResponser::Register(Entry entry) {
  std::lock_guard lock(mutex_);
  return entries_.emplace(entry.query_id, std::move(entry)).second;
}

void IpcQueryResponser::OnQuery(std::shared_ptr<IpcPacket> packet) {
  if (!packet) return;
  IpcQuery query;
  try {
    query = packet->data.get<IpcQuery>();
  } catch (const std::exception&) {
    return;
  }
  std::lock_guard lock(mutex_);
  if (IpcManager::Instance().stop_.load()) return;
  const auto found = entries_.find(query.query_id);
  if (found == entries_.end()) return;
  const Entry* entry = &found->second;
  threads_.Start([entry, packet = std::move(packet), query = std::move(query)] {
    Respond(*entry, *packet, query);
  });
}

void IpcQueryResponser::Respond(const Entry& entry, const IpcPacket& packet,
                                const IpcQuery& query) {
  const std::string channel = packet.response_channel.value_or("");
  // The peer names the channel, and the name becomes part of shared-object names.
  if (!IsSafeChannelName(channel)) return;
  IpcManager& manager = IpcManager::Instance();
  if (manager.stop_.load()) return;
  std::string text;
  try {
    text = entry.responder(query.data).dump();
  } catch (const std::exception&) {
    return;  // a responder's failure or an answer that is not UTF-8: nothing to send
  }
  text.push_back('\0');
  manager.transport()->SendTo(channel, text, packet.uac.value_or(true));
}

void IpcQueryResponser::JoinResponders() {
  { std::lock_guard lock(mutex_); }
  threads_.JoinAll();
}

}  // namespace ipc
