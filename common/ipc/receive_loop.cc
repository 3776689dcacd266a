#include "common/ipc/receive_loop.h"

#include <exception>
#include <utility>

#include "platform/base/thread_start.h"

namespace ipc {

ReceiveLoop::ReceiveLoop(std::string name, bool global, const std::atomic<bool>& stop,
                         OnMessage on_message)
    : name_(std::move(name)), stop_(stop), on_message_(std::move(on_message)), channel_(global) {}

ReceiveLoop::~ReceiveLoop() {
  Stop();
  if (future_.valid()) future_.wait();
}

bool ReceiveLoop::Start() { return platform::StartAsync(future_, [this] { Run(); }); }

void ReceiveLoop::Stop() {
  {
    std::lock_guard lock(wake_mutex_);
    stopped_.store(true);
  }
  wake_.notify_all();
  channel_.Quit();
}

bool ReceiveLoop::ConnectOrPause() {
  if (channel_.Connect(name_, Channel::kReceiver)) return true;
  // Without a channel there is nothing to wait on; pausing keeps the task from spinning.
  std::unique_lock lock(wake_mutex_);
  wake_.wait_for(lock, kConnectRetry, [this] { return stopped_.load() || stop_.load(); });
  return false;
}

void ReceiveLoop::Run() {
  while (!Ended()) {
    if (!channel_.connected()) {
      if (!ConnectOrPause()) continue;
      listening_.store(true);
    }
    const std::string message = channel_.Receive(kReceiveTimeoutMs);
    // A message that came with the stop is dropped.
    if (Ended()) break;
    if (message.empty()) continue;
    try {
      on_message_(message);
    } catch (const std::exception&) {
      // One bad message is dropped; the loop goes on.
    }
  }
  listening_.store(false);
}

}  // namespace ipc
