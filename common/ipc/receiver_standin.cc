// Stand-in for the receive task (see ipc.h): there is no channel to read, so the task only
// waits for the stop flag.
#include <chrono>
#include <thread>

#include "common/ipc/ipc.h"

namespace ipc {
namespace {

// The real receive loop wakes at least every 2000 ms to look at the stop flag; the stand-in has
// nothing to receive and looks more often, so shut-down is not held up.
constexpr auto kStopPoll = std::chrono::milliseconds(20);

}  // namespace

IpcReceiver::~IpcReceiver() {
  if (future_.valid()) future_.wait();
}

void IpcReceiver::Start() {
  future_ = std::async(std::launch::async, [this] { Run(); });
}

void IpcReceiver::Run() {
  IpcManager& manager = IpcManager::Instance();
  while (!manager.stop_.load()) std::this_thread::sleep_for(kStopPoll);
}

}  // namespace ipc
