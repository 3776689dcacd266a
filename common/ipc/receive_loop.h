// The receive task of one listening channel: connects as a receiver and hands every message
// received to a callback until its stop flag is set or Stop is called.
//
// Each receive waits at most 2000 ms, and the flag is tested after every one; a connect that
// fails is tried again every 2 s. Stop ends a receive or a pause between connects at once, so
// the owner's shut-down is not held up by either.
//
// Ownership: the loop owns its channel and its task; the destructor stops the task and waits
// for it. Threads: the callback runs on the task's thread; Start and the destructor belong to
// the owner's thread; Stop may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>

#include "common/ipc/channel.h"

namespace ipc {

class ReceiveLoop {
 public:
  using OnMessage = std::function<void(std::string_view bytes)>;

  static constexpr uint32_t kReceiveTimeoutMs = 2000;
  static constexpr std::chrono::milliseconds kConnectRetry{2000};

  // Listens on channel `name` in the global (true) or local namespace until `stop` is set;
  // `stop` must outlive the loop. An exception out of `on_message` drops that message only.
  ReceiveLoop(std::string name, bool global, const std::atomic<bool>& stop, OnMessage on_message);
  ~ReceiveLoop();
  ReceiveLoop(const ReceiveLoop&) = delete;
  ReceiveLoop& operator=(const ReceiveLoop&) = delete;

  // Starts the task (also when the channel cannot be had yet). False when no thread could be
  // started: nothing is received, and the future stays not valid.
  bool Start();
  // Ends the task: its current wait returns at once and it receives no more.
  void Stop();
  // The task's future; not valid before Start.
  std::future<void>& future() { return future_; }
  // Whether the task is connected as a receiver now (for tests and tools).
  bool listening() const { return listening_.load(); }

 private:
  void Run();
  bool Ended() const { return stop_.load() || stopped_.load(); }
  // False when woken (or stopped) before the channel could be joined.
  bool ConnectOrPause();

  const std::string name_;
  const std::atomic<bool>& stop_;
  const OnMessage on_message_;
  Channel channel_;
  std::atomic<bool> listening_{false};
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  std::atomic<bool> stopped_{false};  // set under wake_mutex_
  std::future<void> future_;
};

}  // namespace ipc
