// The installer's side of the store IPC: packets, sending, the process-wide manager with its
// message-handler table, query-responder table and receiver.
//
// Every participant is a client with a fixed id (client_table.h) and listens on the channel of
// its id's name. Send hands each packet to the manager's transport (transport.h), by default
// the shared-memory channel, unless the layer is stopped. The receiver's task reads the
// process's own channel, drops what the filters (filters.h) say is not for this process, and
// dispatches the rest: a query to its responder, any other message to its handler, each on a
// thread of its own.
//
// Ownership: the handler and responder tables own their threads; shut-down (Stop) sets stop_,
// ends the receive at once, releases the receiver and then joins them (JoinHandlers,
// JoinResponders), so nothing of this layer outlives the stop. Nothing here logs.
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

#include "common/ipc/client_table.h"
#include "common/ipc/packet.h"
#include "common/ipc/receive_loop.h"
#include "common/ipc/transport.h"
#include "common/ipc/worker_threads.h"

namespace ipc {

// A packet from this process (own client id, elevation, a new GUID, own process id, for every
// process of the receiver) to `to`.
std::shared_ptr<IpcPacket> MakePacket(int32_t to, int32_t msg_id, nlohmann::json data,
                                      bool handle_self_ipc);

// Sends one packet once through the manager's transport, on the global (true) or local channel
// of its receiver, without waiting for room. False when nothing was delivered: no packet, the
// layer is stopped, its text cannot be written, or no receiver took it.
bool Send(std::shared_ptr<IpcPacket> packet, bool global);

// The table of message handlers (message number -> handler). Entries stay for the process.
class IpcMsgHandler {
 public:
  using Handler = std::function<bool(std::shared_ptr<IpcPacket>)>;
  struct Entry {
    int32_t msg_id = 0;
    Handler handler;
    // When set, only packets claiming this sender reach the handler (control messages are
    // taken from the store alone).
    std::optional<int32_t> only_from = std::nullopt;
  };

  IpcMsgHandler() = default;
  ~IpcMsgHandler();  // joins the handler threads still running
  IpcMsgHandler(const IpcMsgHandler&) = delete;
  IpcMsgHandler& operator=(const IpcMsgHandler&) = delete;

  // Adds the entry when its number has none (true); else keeps the first one (false).
  bool Register(Entry entry);
  // Routes one received packet: what the filters drop, and every packet once the manager's stop
  // flag is set, is dropped; a query (a non-empty response_channel) goes to the manager's
  // responders and never to a handler; otherwise a registered handler whose sender matches runs
  // on a thread of its own with its own reference to the packet. A message whose thread cannot
  // be started (a process limit) is dropped, as one that came after the stop.
  void Dispatch(std::shared_ptr<IpcPacket> packet);
  // Waits until every handler thread started so far has ended, for as long as the handlers'
  // own work takes. Called after the stop flag is set, it leaves no handler running.
  void JoinHandlers();

 private:
  std::mutex mutex_;
  std::map<int32_t, Entry> entries_;  // guarded by mutex_
  WorkerThreads threads_;
};

// The table of query responders (query number -> responder). Entries stay for the process.
class IpcQueryResponser {
 public:
  using Responder = std::function<nlohmann::json(const nlohmann::json& query_data)>;
  struct Entry {
    int32_t query_id = 0;
    Responder responder;
  };

  IpcQueryResponser() = default;
  ~IpcQueryResponser();  // joins the answering threads still running
  IpcQueryResponser(const IpcQueryResponser&) = delete;
  IpcQueryResponser& operator=(const IpcQueryResponser&) = delete;

  // Adds the entry when its number has none (true); else keeps the first one (false).
  bool Register(Entry entry);
  // Answers a query packet on a thread of its own: its data must be {"query_id", "data"} and the
  // number registered, else it is dropped; so is one whose thread cannot be started.
  void OnQuery(std::shared_ptr<IpcPacket> packet);
  // Sends the responder's answer to the packet's response channel (global when its uac is true
  // or absent) as bare compact JSON and a zero byte, unless the layer is stopped or the channel
  // name is unsafe (IsSafeChannelName).
  static void Respond(const Entry& entry, const IpcPacket& packet, const IpcQuery& query);
  // Like IpcMsgHandler::JoinHandlers.
  void JoinResponders();

 private:
  std::mutex mutex_;
  std::map<int32_t, Entry> entries_;  // guarded by mutex_
  WorkerThreads threads_;
};

// The receiver of the process's own channel (named by own_client_id_; an elevated process
// listens in the global namespace, any other in the local one).
class IpcReceiver {
 public:
  IpcReceiver() = default;
  ~IpcReceiver();  // ends the receive at once and waits for the task
  IpcReceiver(const IpcReceiver&) = delete;
  IpcReceiver& operator=(const IpcReceiver&) = delete;

  // Starts the receive task; nothing when the own client id names no channel ("UNKNOWN"). False
  // when no thread could be started for the task: nothing is received.
  bool Start();
  // Ends the receive task at once (its receive or connect pause returns). Any thread.
  void Wake();
  // The receive task's future; not valid before Start (or when nothing was started).
  std::future<void>& future();
  // Whether the task has joined the channel as a receiver.
  bool listening() const { return loop_ && loop_->listening(); }

 private:
  std::unique_ptr<ReceiveLoop> loop_;
  std::future<void> none_;  // the future when nothing was started
};

class IpcManager {
 public:
  static IpcManager& Instance();

  // At process exit: the receiver first, then the handler and responder threads are joined.
  ~IpcManager();

  // Installs `receiver` (or none) and destroys the previous one, which waits for its task.
  void ResetReceiver(std::unique_ptr<IpcReceiver> receiver);

  // Shut-down's first step: sets stop_ and ends the receive task's wait at once. Main thread.
  void Stop();

  // The transport Send uses; DefaultTransport until another is installed.
  std::shared_ptr<Transport> transport();
  // Installs `transport` (the default one when null) and returns the one it replaces.
  std::shared_ptr<Transport> SetTransport(std::shared_ptr<Transport> transport);

  int32_t own_client_id_ = 0;
  std::atomic<bool> stop_{false};
  const std::shared_ptr<IpcMsgHandler> msg_handler_ = std::make_shared<IpcMsgHandler>();
  const std::shared_ptr<IpcQueryResponser> query_responser_ =
      std::make_shared<IpcQueryResponser>();
  std::unique_ptr<IpcReceiver> receiver_;  // main thread only

 private:
  IpcManager();

  std::mutex transport_mutex_;
  std::shared_ptr<Transport> transport_;  // guarded by transport_mutex_
};

}  // namespace ipc
