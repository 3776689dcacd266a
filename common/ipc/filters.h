// Which received packets are meant for this process. Three filters run in order and the first
// that objects names its reason:
//   1. "Target client not matched."  "to" is not this process's client id;
//   2. "Target pid not matched."     to_process_id is absent, or neither 0 nor this process;
//   3. "Skip self ipc message."      sent by this very process without handle_self_ipc true.
//
// No state beyond the filter list built on first use; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/ipc/packet.h"

namespace ipc {

// The reason to drop `packet` for a process with client id `own_client_id` and process id
// `own_process_id`, or nothing when it passes.
std::optional<std::string> FilterReason(const IpcPacket& packet, int32_t own_client_id,
                                        uint64_t own_process_id);

// True when this process (IpcManager's client id, its process id) must drop `packet`.
bool Filtered(const std::shared_ptr<IpcPacket>& packet);

}  // namespace ipc
