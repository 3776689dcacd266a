// What the installer sends over IPC, for tests: while an IpcRecorder lives it is the process's
// IPC transport and keeps a copy of every packet ipc::Send hands it, in order, with the channel
// flag, and of every answer sent to a named channel. It delivers nothing; Send answers false, as
// with no receiver listening, or true when made with `delivered` (a store that took the
// message). Its destructor puts the previous transport back.
//
// Threads: packets may be sent from any thread; Sent may be read meanwhile.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/ipc/ipc.h"

namespace test_support {

struct SentPacket {
  ipc::IpcPacket packet;
  bool global = false;
};

// Bytes sent to a channel by name (a query's answer).
struct SentBytes {
  std::string channel;
  std::string bytes;
  bool global = false;
};

class IpcRecorder {
 public:
  explicit IpcRecorder(bool delivered = false);
  ~IpcRecorder();
  IpcRecorder(const IpcRecorder&) = delete;
  IpcRecorder& operator=(const IpcRecorder&) = delete;

  // The packets sent so far.
  std::vector<SentPacket> Sent() const;
  // The bytes sent to named channels so far.
  std::vector<SentBytes> SentBytesTo() const;

 private:
  class Recording;

  const std::shared_ptr<Recording> recording_;
  std::shared_ptr<ipc::Transport> previous_;
};

}  // namespace test_support
