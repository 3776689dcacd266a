// The shared-memory transport (see transport.h).
#include <exception>

#include "common/ipc/channel.h"
#include "common/ipc/client_table.h"
#include "common/ipc/packet.h"
#include "common/ipc/transport.h"

namespace ipc {
namespace {

class ShmTransport : public Transport {
 public:
  bool Send(const IpcPacket& packet, bool global) override {
    std::string text;
    try {
      text = DumpPacket(packet);
    } catch (const std::exception&) {
      return false;  // a text member that is not UTF-8 cannot be written
    }
    text.push_back('\0');
    return SendTo(GetClientName(packet.to), text, global);
  }

  bool SendTo(const std::string& channel, const std::string& bytes, bool global) override {
    if (channel.empty()) return false;
    Channel sender(global);
    return sender.Connect(channel, Channel::kSender) && sender.Send(bytes);
  }
};

}  // namespace

std::shared_ptr<Transport> DefaultTransport() { return std::make_shared<ShmTransport>(); }

}  // namespace ipc
