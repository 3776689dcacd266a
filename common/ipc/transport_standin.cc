// Stand-in for the shared-memory channel (see transport.h): nothing leaves the process.
#include "common/ipc/transport.h"

namespace ipc {
namespace {

class UndeliveredTransport : public Transport {
 public:
  bool Send(const IpcPacket&, bool) override { return false; }
};

}  // namespace

std::shared_ptr<Transport> DefaultTransport() { return std::make_shared<UndeliveredTransport>(); }

}  // namespace ipc
