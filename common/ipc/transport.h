// The channel under ipc::Send and the query answers: takes bytes to a named channel.
//
// The process's transport is held by IpcManager, which starts with DefaultTransport, the
// shared-memory channel (channel.h): each call connects as a sender, sends once without waiting
// for room and leaves. Tests may install a transport of their own to watch what is sent.
//
// Threads: both calls may come from any thread, also concurrently.
#pragma once

#include <memory>
#include <string>

namespace ipc {

struct IpcPacket;

class Transport {
 public:
  virtual ~Transport() = default;

  // Sends `packet` once on the global (true) or local channel of its receiver ("to"), as its
  // JSON text and a zero byte. True when a receiver took it.
  virtual bool Send(const IpcPacket& packet, bool global) = 0;
  // Sends `bytes` once on channel `channel`. True when a receiver took them; a transport that
  // carries packets only takes none.
  virtual bool SendTo(const std::string& /*channel*/, const std::string& /*bytes*/,
                      bool /*global*/) {
    return false;
  }
};

// The transport a process starts with: the shared-memory channel.
std::shared_ptr<Transport> DefaultTransport();

}  // namespace ipc
