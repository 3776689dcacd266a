/*
 * Parses the packet options, then checks them and the machine root before any channel is touched,
 * so that a bad command line or an unusable root ends with nothing sent. It then sets the
 * process's own client id to --from, builds one packet, prints its text and sends it once. The
 * exit status is 0 when a receiver took it, 1 when nobody listens, 2 for a bad command line or a
 * packet that cannot be dumped, and the unusable-root code for a bad root.
 */
#include "tools/mirolan-ipc/packet_command.h"

#include <cstdint>
#include <optional>

#include "common/ipc/ipc.h"
#include "platform/base/json_text.h"
#include "platform/machine/machine_root_check.h"
#include "tools/options/tool_options.h"

namespace ipc_tool {
namespace {

constexpr char kProgram[] = "mirolan-ipc";

}  // namespace

int RunPacketCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  using tool_options::Option;
  // Static, so the table is built once; the numeric bounds keep the int32_t casts below lossless.
  static const std::vector<Option> options = {
      Option::Number({"--to"}, INT32_MIN, INT32_MAX),
      Option::Number({"--msg"}, INT32_MIN, INT32_MAX),
      Option::Text({"--data"}),
      Option::Number({"--from"}, INT32_MIN, INT32_MAX),
      Option::Flag({"--global"}),
      Option::Flag({"--local"}),
  };
  std::string error;
  const std::optional<tool_options::Parsed> parsed = tool_options::Parse(args, options, error);
  if (!parsed) return tool_options::UsageError(err, kProgram, error);
  if (!parsed->operands.empty()) {
    return tool_options::UsageError(err, kProgram,
                                    "unexpected argument '" + parsed->operands[0] + "'");
  }
  const tool_options::Given* to_given = parsed->Last("--to");
  const tool_options::Given* msg_given = parsed->Last("--msg");
  const tool_options::Given* data_given = parsed->Last("--data");
  if (to_given == nullptr || msg_given == nullptr || data_given == nullptr) {
    return tool_options::UsageError(err, kProgram, "--to, --msg and --data are required");
  }
  const auto to = static_cast<int32_t>(to_given->number);
  const auto msg_id = static_cast<int32_t>(msg_given->number);
  const tool_options::Given* from_given = parsed->Last("--from");
  const int32_t from = from_given == nullptr ? 0 : static_cast<int32_t>(from_given->number);
  bool global = true;
  // The last of --global and --local wins, and the default is global: "--local --global" sends
  // globally.
  for (const tool_options::Given& given : parsed->given) {
    if (given.name == "--global" || given.name == "--local") global = given.name == "--global";
  }
  const nlohmann::json data = platform::ParseOutsideJson(data_given->value);
  // The parse yields a discarded value when the text is not JSON.
  if (data.is_discarded()) return tool_options::UsageError(err, kProgram, "--data is not JSON");
  // An id without a name in the client table has no channel to send to.
  if (ipc::GetClientName(to) == ipc::kUnknownClientName) {
    err << "mirolan-ipc packet: client " << to << " has no channel\n";
    return tool_options::kUsageExit;
  }
  // The channels are named from the root: one that cannot hold a machine would give channels
  // no installer or store of it ever uses.
  if (const std::optional<std::string> unusable = platform::UnusableMachineRoot()) {
    err << "mirolan-ipc: " << *unusable << " (see MIROLAN_ROOT)\n";
    return platform::kUnusableRootExitCode;
  }
  // Set before MakePacket so that the packet carries --from as its sender.
  ipc::IpcManager::Instance().own_client_id_ = from;
  const std::shared_ptr<ipc::IpcPacket> packet = ipc::MakePacket(to, msg_id, data, false);
  std::string text;
  try {
    text = ipc::DumpPacket(*packet);
  } catch (const std::exception& e) {
    err << "mirolan-ipc packet: " << e.what() << "\n";
    return 2;
  }
  // Printed before the send, so the text still appears when nobody listens.
  out << text << "\n";
  if (!ipc::Send(packet, global)) {
    err << "mirolan-ipc packet: nobody listens on " << (global ? "global" : "local")
        << " channel " << ipc::GetClientName(to) << "\n";
    return 1;
  }
  return 0;
}

}  // namespace ipc_tool
