// The installer's side of the store IPC: packets, sending, the process-wide manager with its
// message-handler table and receiver.
//
// Send hands each packet to the manager's transport (transport.h) unless the layer is stopped.
// The channel itself is a STAND-IN until the shared-memory IPC subsystem lands: the default
// transport delivers nothing, and the receiver's task only waits for the stop flag, the way the
// real receive loop checks it between receives. Dispatch runs registered handlers as the real
// layer does, one detached thread per handled message, so a caller can feed a packet in (tests
// do).
//
// Threads: any thread may send, register or dispatch. own_client_id_ is written once at start-up
// before the receiver starts; stop_ is atomic; receiver_ belongs to the main thread (start-up and
// shut-down).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/ipc/transport.h"

namespace ipc {

// One message; always held by std::shared_ptr.
struct IpcPacket {
  int32_t from = 0;
  int32_t to = 0;       // receiver's client id; also names the channel
  int32_t msg_id = 0;   // selects the handler
  nlohmann::json data;  // the payload (an object in every message of this program)
  std::optional<bool> uac;
  std::optional<bool> handle_self_ipc;
  std::optional<std::string> unique_id;
  std::optional<uint64_t> from_process_id;
  std::optional<uint64_t> to_process_id;
  std::optional<std::string> response_channel;
};

// A packet from this process (own client id, elevation, a new GUID, own process id) to `to`.
std::shared_ptr<IpcPacket> MakePacket(int32_t to, int32_t msg_id, nlohmann::json data,
                                      bool handle_self_ipc);

// Sends one packet once through the manager's transport, on the global (true) or local channel
// of its receiver. False when nothing was delivered: no packet, the layer is stopped, or the
// transport did not take it (the stand-in channel never does).
bool Send(std::shared_ptr<IpcPacket> packet, bool global);

// The table of message handlers (message number -> handler). Entries stay for the process.
class IpcMsgHandler {
 public:
  using Handler = std::function<bool(std::shared_ptr<IpcPacket>)>;
  struct Entry {
    int32_t msg_id = 0;
    Handler handler;
  };

  // Adds the entry when its number has none (true); else keeps the first one (false).
  bool Register(Entry entry);
  // Routes one received packet: packets for another client are dropped; a registered handler
  // runs on a detached thread of its own with its own reference to the packet.
  void Dispatch(std::shared_ptr<IpcPacket> packet);

 private:
  std::mutex mutex_;
  std::map<int32_t, Entry> entries_;  // guarded by mutex_
};

class IpcReceiver {
 public:
  IpcReceiver() = default;
  ~IpcReceiver();  // waits for the receive task
  IpcReceiver(const IpcReceiver&) = delete;
  IpcReceiver& operator=(const IpcReceiver&) = delete;

  // Starts the receive task.
  void Start();
  // The receive task's future; not valid before Start.
  std::future<void>& future() { return future_; }

 private:
  void Run();

  std::future<void> future_;
};

class IpcManager {
 public:
  static IpcManager& Instance();

  // Installs `receiver` (or none) and destroys the previous one, which waits for its task.
  void ResetReceiver(std::unique_ptr<IpcReceiver> receiver);

  // The transport Send uses; DefaultTransport until another is installed.
  std::shared_ptr<Transport> transport();
  // Installs `transport` (the default one when null) and returns the one it replaces.
  std::shared_ptr<Transport> SetTransport(std::shared_ptr<Transport> transport);

  int32_t own_client_id_ = 0;
  std::atomic<bool> stop_{false};
  const std::shared_ptr<IpcMsgHandler> msg_handler_ = std::make_shared<IpcMsgHandler>();
  std::unique_ptr<IpcReceiver> receiver_;  // main thread only

 private:
  IpcManager();

  std::mutex transport_mutex_;
  std::shared_ptr<Transport> transport_;  // guarded by transport_mutex_
};

}  // namespace ipc
