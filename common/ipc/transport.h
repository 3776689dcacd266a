// The channel under ipc::Send: takes one packet to the client named by its "to".
//
// The process's transport is held by IpcManager, which starts with DefaultTransport. STAND-IN
// until the shared-memory channel lands: the default delivers nothing and answers false, as
// when no receiver listens. Tests install a transport of their own to watch what is sent.
//
// Threads: Send may be called from any thread, also concurrently.
#pragma once

#include <memory>

namespace ipc {

struct IpcPacket;

class Transport {
 public:
  virtual ~Transport() = default;

  // Sends `packet` once on the global (true) or local channel of its receiver, without waiting
  // for room. True when the channel took it.
  virtual bool Send(const IpcPacket& packet, bool global) = 0;
};

// The transport a process starts with.
std::shared_ptr<Transport> DefaultTransport();

}  // namespace ipc
