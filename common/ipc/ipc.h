// The installer's side of the store IPC: packets, sending, the process-wide manager with its
// message-handler table and receiver.
//
// Send hands each packet to the manager's transport (transport.h) unless the layer is stopped.
// The channel itself is a STAND-IN until the shared-memory IPC subsystem lands: the default
// transport delivers nothing, and the receiver's task only waits for the stop flag, the way the
// real receive loop checks it between receives. Dispatch runs registered handlers as the real
// layer does, one thread per handled message, so a caller can feed a packet in (tests do).
//
// Ownership: the handler table owns its handler threads; shut-down sets stop_, releases the
// receiver and then joins them (JoinHandlers), so no handler outlives the stop.
//
// Threads: any thread may send, register or dispatch. own_client_id_ is written once at start-up
// before the receiver starts; stop_ is atomic; receiver_ belongs to the main thread (start-up and
// shut-down).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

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

  IpcMsgHandler() = default;
  ~IpcMsgHandler();  // joins the handler threads still running
  IpcMsgHandler(const IpcMsgHandler&) = delete;
  IpcMsgHandler& operator=(const IpcMsgHandler&) = delete;

  // Adds the entry when its number has none (true); else keeps the first one (false).
  bool Register(Entry entry);
  // Routes one received packet: packets for another client, and every packet once the
  // manager's stop flag is set, are dropped; a registered handler runs on a thread of its own
  // with its own reference to the packet, apart from the caller and from the handlers of
  // earlier messages. A thread that cannot be started raises std::system_error.
  void Dispatch(std::shared_ptr<IpcPacket> packet);
  // Waits until every handler thread started so far has ended, for as long as the handlers'
  // own work takes. Called after the stop flag is set, it leaves no handler running.
  void JoinHandlers();

 private:
  struct HandlerThread {
    std::thread thread;
    std::atomic<bool> finished{false};  // the thread's last step
  };

  // Joins the threads whose handler has returned; mutex_ held.
  void JoinFinished();

  std::mutex mutex_;
  std::map<int32_t, Entry> entries_;  // guarded by mutex_
  // Guarded by mutex_; a node stays in place until its thread is joined (the thread marks it).
  std::list<HandlerThread> threads_;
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

  // At process exit: the receiver first, then the handler threads are joined.
  ~IpcManager();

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
