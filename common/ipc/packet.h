// One IPC message and its JSON text.
//
// The text is one compact JSON object, members in ascending key order: "from", "to", "msg_id"
// and "data" always, "uac", "handle_self_ipc", "unique_id", "from_process_id",
// "to_process_id" and "response_channel" only when the field holds a value. On the channel the
// text is followed by one zero byte, which is part of the sent length.
//
// Threads: plain values; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ipc {

// One message; always held by std::shared_ptr.
struct IpcPacket {
  int32_t from = 0;     // sender's client id
  int32_t to = 0;       // receiver's client id; also names the channel
  int32_t msg_id = 0;   // selects the handler
  nlohmann::json data;  // the payload (an object in every message of this program)
  // Whether the sender runs elevated: a query's answer goes to the global channel when true or
  // absent.
  std::optional<bool> uac;
  std::optional<bool> handle_self_ipc;  // true: the sending process may handle it too
  std::optional<std::string> unique_id;
  std::optional<uint64_t> from_process_id;
  std::optional<uint64_t> to_process_id;  // 0: every process of the client
  // A non-empty value makes the packet a query whose answer is sent there.
  std::optional<std::string> response_channel;
};

// The payload of a query packet.
struct IpcQuery {
  int32_t query_id = 0;
  nlohmann::json data;
};

void to_json(nlohmann::json& json, const IpcPacket& packet);
// Reads "from", "to", "msg_id" (any JSON number that is a whole int32 value) and "data", all
// required, and the optional members that are present (booleans must be booleans, process ids
// whole non-negative numbers). Members it does not set keep what `packet` held. Throws the
// JSON library's errors for a missing member or a wrong type.
void from_json(const nlohmann::json& json, IpcPacket& packet);
// "query_id" and "data", both required; throws like the packet's reader.
void from_json(const nlohmann::json& json, IpcQuery& query);

// The compact text. Throws the JSON library's error when a text member is not UTF-8.
std::string DumpPacket(const IpcPacket& packet);

// A received message: the bytes up to the first zero byte (or all of them), parsed with the
// receive defaults (uac true, handle_self_ipc false, process ids 0). Throws on text that is not
// a packet.
std::shared_ptr<IpcPacket> ParseReceived(std::string_view bytes);

}  // namespace ipc
