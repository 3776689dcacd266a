#include "tests/support/ipc_recorder/ipc_recorder.h"

#include <mutex>

namespace test_support {

class IpcRecorder::Recording : public ipc::Transport {
 public:
  bool Send(const ipc::IpcPacket& packet, bool global) override {
    std::lock_guard lock(mutex_);
    sent_.push_back({packet, global});
    return false;
  }
  std::vector<SentPacket> Sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<SentPacket> sent_;  // guarded by mutex_
};

IpcRecorder::IpcRecorder()
    : recording_(std::make_shared<Recording>()),
      previous_(ipc::IpcManager::Instance().SetTransport(recording_)) {}

IpcRecorder::~IpcRecorder() { ipc::IpcManager::Instance().SetTransport(std::move(previous_)); }

std::vector<SentPacket> IpcRecorder::Sent() const { return recording_->Sent(); }

}  // namespace test_support
