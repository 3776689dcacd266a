/*
 * Converts packets and queries to and from their JSON text. to_json writes the four required
 * members and each optional one that holds a value. The from_json readers take required members
 * through at() and optional ones only when present, with every id passed through WholeNumber.
 * ParseReceived cuts the bytes at the first zero byte, presets the receive defaults, and parses
 * with ParseOutsideJson, so members the text lacks keep those defaults.
 */
#include "common/ipc/packet.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "platform/base/json_text.h"

namespace ipc {
namespace {

using nlohmann::json;

// A JSON number as a whole value of T. Peers may write 10008.0; a fraction or a value T cannot
// hold is no id (a plain cast would be undefined for it).
template <typename T>
T WholeNumber(const json& value, const char* key) {
  // Anything but a number is rejected here with std::invalid_argument, before any range test.
  if (!value.is_number()) {
    throw std::invalid_argument(std::string("member \"") + key + "\" is not a number");
  }
  // An unsigned value needs only the upper bound: for int32_t, 4294967296 exceeds 2147483647 and
  // throws out_of_range.
  if (value.is_number_unsigned()) {
    const uint64_t n = value.get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
      throw std::out_of_range(std::string("member \"") + key + "\" is out of range");
    }
    return static_cast<T>(n);
  }
  if (value.is_number_integer()) {
    const int64_t n = value.get<int64_t>();
    // The upper bound is compared as uint64_t so T = uint64_t's maximum is not squeezed into
    // int64_t. The n > 0 guard keeps a negative n from wrapping, and for uint64_t the minimum 0
    // rejects -1.
    if (n < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        (n > 0 && static_cast<uint64_t>(n) > static_cast<uint64_t>(std::numeric_limits<T>::max()))) {
      throw std::out_of_range(std::string("member \"") + key + "\" is out of range");
    }
    return static_cast<T>(n);
  }
  // A floating value passes only when whole and within T's range: 10008.0 gives 10008, 10008.5
  // throws. NaN fails every comparison, and the negated test throws for it.
  const double d = value.get<double>();
  if (!(std::trunc(d) == d && d >= static_cast<double>(std::numeric_limits<T>::min()) &&
        d <= static_cast<double>(std::numeric_limits<T>::max()))) {
    throw std::out_of_range(std::string("member \"") + key + "\" is no whole number in range");
  }
  return static_cast<T>(d);
}

}  // namespace

void to_json(json& out, const IpcPacket& packet) {
  // The output is reset to an empty object, so whatever it held before is replaced.
  out = json::object();
  out["from"] = packet.from;
  out["to"] = packet.to;
  out["msg_id"] = packet.msg_id;
  out["data"] = packet.data;
  // With the library's default key-ordered object, members come out in ascending key order
  // whatever order they are set in.
  if (packet.uac) out["uac"] = *packet.uac;
  if (packet.handle_self_ipc) out["handle_self_ipc"] = *packet.handle_self_ipc;
  if (packet.unique_id) out["unique_id"] = *packet.unique_id;
  if (packet.from_process_id) out["from_process_id"] = *packet.from_process_id;
  if (packet.to_process_id) out["to_process_id"] = *packet.to_process_id;
  if (packet.response_channel) out["response_channel"] = *packet.response_channel;
}

void from_json(const json& in, IpcPacket& packet) {
  // at() throws for a missing member; "data" is taken as any JSON value.
  packet.from = WholeNumber<int32_t>(in.at("from"), "from");
  packet.to = WholeNumber<int32_t>(in.at("to"), "to");
  packet.msg_id = WholeNumber<int32_t>(in.at("msg_id"), "msg_id");
  packet.data = in.at("data");
  // Presence is checked first; get<bool> throws the library's type error for a non-boolean value.
  if (in.contains("uac")) packet.uac = in["uac"].get<bool>();
  if (in.contains("handle_self_ipc")) packet.handle_self_ipc = in["handle_self_ipc"].get<bool>();
  if (in.contains("unique_id")) packet.unique_id = in["unique_id"].get<std::string>();
  if (in.contains("from_process_id")) {
    packet.from_process_id = WholeNumber<uint64_t>(in["from_process_id"], "from_process_id");
  }
  if (in.contains("to_process_id")) {
    packet.to_process_id = WholeNumber<uint64_t>(in["to_process_id"], "to_process_id");
  }
  if (in.contains("response_channel")) {
    packet.response_channel = in["response_channel"].get<std::string>();
  }
}

void from_json(const json& in, IpcQuery& query) {
  query.query_id = WholeNumber<int32_t>(in.at("query_id"), "query_id");
  query.data = in.at("data");
}

std::string DumpPacket(const IpcPacket& packet) { return json(packet).dump(); }

std::shared_ptr<IpcPacket> ParseReceived(std::string_view bytes) {
  // Without a zero byte all the bytes are parsed; with one, it and everything after it are cut
  // off.
  const size_t end = bytes.find('\0');
  if (end != std::string_view::npos) bytes = bytes.substr(0, end);
  IpcPacket packet;
  // The defaults are set before parsing, so a text without "uac" yields true and a query's answer
  // then goes to the global channel.
  packet.uac = true;
  packet.handle_self_ipc = false;
  packet.from_process_id = 0;
  packet.to_process_id = 0;
  // Deeply nested text from a peer must not exhaust the stack of the receive task.
  from_json(platform::ParseOutsideJson(bytes, true), packet);
  // Parse errors propagate to the caller, and then no packet is made.
  return std::make_shared<IpcPacket>(std::move(packet));
}

}  // namespace ipc
