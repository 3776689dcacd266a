/*
 * Installs a recording transport in the IPC manager for a recorder's lifetime: the constructor
 * swaps it in and keeps the transport it replaced, and the destructor swaps that one back. Sent
 * and SentBytesTo return copies of what the Recording collected under its mutex.
 */
#include "tests/support/ipc_recorder/ipc_recorder.h"

#include <mutex>

namespace test_support {

class IpcRecorder::Recording : public ipc::Transport {
 public:
  explicit Recording(bool delivered) : delivered_(delivered) {}

  bool Send(const ipc::IpcPacket& packet, bool global) override {
    std::lock_guard lock(mutex_);
    sent_.push_back({packet, global});
    // Delivery is reported as fixed at construction, and nothing is forwarded anywhere.
    return delivered_;
  }
  bool SendTo(const std::string& channel, const std::string& bytes, bool global) override {
    std::lock_guard lock(mutex_);
    bytes_.push_back({channel, bytes, global});
    return delivered_;
  }
  std::vector<SentPacket> Sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::vector<SentBytes> Bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
  }

 private:
  const bool delivered_;
  mutable std::mutex mutex_;
  std::vector<SentPacket> sent_;  // guarded by mutex_
  std::vector<SentBytes> bytes_;  // guarded by mutex_
};

// recording_ is declared before previous_, so it is already built when SetTransport receives it.
IpcRecorder::IpcRecorder(bool delivered)
    : recording_(std::make_shared<Recording>(delivered)),
      previous_(ipc::IpcManager::Instance().SetTransport(recording_)) {}

IpcRecorder::~IpcRecorder() { ipc::IpcManager::Instance().SetTransport(std::move(previous_)); }

std::vector<SentPacket> IpcRecorder::Sent() const { return recording_->Sent(); }

}  // namespace test_support

namespace test_support {

std::vector<SentBytes> IpcRecorder::SentBytesTo() const { return recording_->Bytes(); }

}  // namespace test_support
