#include "tools/mirolan-ipc/packet_command.h"

#include <charconv>
#include <optional>

#include "common/ipc/ipc.h"
#include "platform/base/json_text.h"

namespace ipc_tool {
namespace {

std::optional<int32_t> Number(const std::string& text) {
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

int RunPacketCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::optional<int32_t> to, msg_id;
  int32_t from = 0;
  std::optional<nlohmann::json> data;
  bool global = true;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--global" || arg == "--local") {
      global = arg == "--global";
      continue;
    }
    if (arg != "--to" && arg != "--msg" && arg != "--data" && arg != "--from") {
      err << "mirolan-ipc packet: unknown option " << arg << "\n";
      return 2;
    }
    if (i + 1 == args.size()) {
      err << "mirolan-ipc packet: " << arg << " needs a value\n";
      return 2;
    }
    const std::string& value = args[++i];
    if (arg == "--data") {
      data = platform::ParseOutsideJson(value);
      if (data->is_discarded()) {
        err << "mirolan-ipc packet: --data is not JSON\n";
        return 2;
      }
      continue;
    }
    const std::optional<int32_t> number = Number(value);
    if (!number) {
      err << "mirolan-ipc packet: " << arg << " needs a number, not " << value << "\n";
      return 2;
    }
    if (arg == "--to") to = number;
    else if (arg == "--msg") msg_id = number;
    else from = *number;
  }
  if (!to || !msg_id || !data) {
    err << "mirolan-ipc packet: --to, --msg and --data are required\n";
    return 2;
  }
  if (ipc::GetClientName(*to) == ipc::kUnknownClientName) {
    err << "mirolan-ipc packet: client " << *to << " has no channel\n";
    return 2;
  }
  ipc::IpcManager::Instance().own_client_id_ = from;
  const std::shared_ptr<ipc::IpcPacket> packet = ipc::MakePacket(*to, *msg_id, *data, false);
  std::string text;
  try {
    text = ipc::DumpPacket(*packet);
  } catch (const std::exception& e) {
    err << "mirolan-ipc packet: " << e.what() << "\n";
    return 2;
  }
  out << text << "\n";
  if (!ipc::Send(packet, global)) {
    err << "mirolan-ipc packet: nobody listens on " << (global ? "global" : "local")
        << " channel " << ipc::GetClientName(*to) << "\n";
    return 1;
  }
  return 0;
}

}  // namespace ipc_tool
