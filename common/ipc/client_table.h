// The client table: every participant of the store IPC has a fixed client id, and each id a
// channel name on which that client listens.
//
// No state beyond a table built on first use; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ipc {

inline constexpr char kUnknownClientName[] = "UNKNOWN";

// The channel name of client `id`; "UNKNOWN" for an id not in the table (10007 too).
std::string GetClientName(int32_t id);

// The id whose channel is `name` (exact letters); nothing for "UNKNOWN" or a name not in the
// table.
std::optional<int32_t> GetClientId(const std::string& name);

}  // namespace ipc

namespace ipc {

// Whether a channel name that came from a peer (a query's response channel) may name shared
// objects: 1 to 64 bytes of letters, digits, '_', '-', '.', '{' and '}'.
bool IsSafeChannelName(const std::string& name);

}  // namespace ipc
