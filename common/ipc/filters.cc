/*
 * Decides whether a received packet is meant for this process by running a fixed list of checks in
 * order. The first check that returns a reason decides, so later checks never run for that packet.
 * Target bundles this process's client id and process id for the checks.
 */
#include "common/ipc/filters.h"

#include <unistd.h>

#include <functional>
#include <vector>

#include "common/ipc/ipc.h"

namespace ipc {
namespace {

struct Target {
  int32_t client_id;
  uint64_t process_id;
};

using Filter = std::function<std::optional<std::string>(const IpcPacket&, const Target&)>;

const std::vector<Filter>& Filters() {
  static const std::vector<Filter> filters = {
      [](const IpcPacket& packet, const Target& self) -> std::optional<std::string> {
        if (packet.to != self.client_id) return "Target client not matched.";
        return std::nullopt;
      },
      [](const IpcPacket& packet, const Target& self) -> std::optional<std::string> {
        // An absent target pid drops the packet, while 0 matches any process: to_process_id 0
        // passes for every receiver of the right client.
        if (!packet.to_process_id ||
            (*packet.to_process_id != 0 && *packet.to_process_id != self.process_id)) {
          return "Target pid not matched.";
        }
        return std::nullopt;
      },
      [](const IpcPacket& packet, const Target& self) -> std::optional<std::string> {
        // With handle_self_ipc true, or with no sender pid, a packet passes this check.
        if (packet.handle_self_ipc.value_or(false)) return std::nullopt;
        if (packet.from_process_id && *packet.from_process_id == self.process_id) {
          return "Skip self ipc message.";
        }
        return std::nullopt;
      },
  };
  return filters;
}

}  // namespace

std::optional<std::string> FilterReason(const IpcPacket& packet, int32_t own_client_id,
                                        uint64_t own_process_id) {
  const Target self{own_client_id, own_process_id};
  for (const Filter& filter : Filters()) {
    if (std::optional<std::string> reason = filter(packet, self)) return reason;
  }
  return std::nullopt;
}

bool Filtered(const std::shared_ptr<IpcPacket>& packet) {
  // A null packet is always dropped.
  if (!packet) return true;
  return FilterReason(*packet, IpcManager::Instance().own_client_id_,
                      static_cast<uint64_t>(::getpid()))
      .has_value();
}

}  // namespace ipc
