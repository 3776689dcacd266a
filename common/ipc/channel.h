// One connection of this process to a named shared-memory channel, as the message layer uses
// it: a receiver that reads messages as bytes, or a sender that writes them without waiting.
//
// Ownership: the Channel owns its connection and leaves the channel when destroyed.
// Threads: one thread uses a Channel at a time, except Quit, which any thread may call while
// another connects or receives.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace ipc {

struct conn_record;

class Channel {
 public:
  static constexpr int kSender = 0;
  static constexpr int kReceiver = 1;

  // `global`: the machine-wide namespace (true) or the desktop session's (false).
  explicit Channel(bool global) : global_(global) {}
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Joins channel `name` as kSender or kReceiver. A receiver gets only what is sent after it
  // joined. False when the channel cannot be had or all its receiver places are taken; a
  // Quit already made stays in force (the connection is then not attempted).
  bool Connect(std::string_view name, int mode);
  bool connected() const { return connected_; }

  // Sends `bytes` once to every receiver connected now, overwriting the oldest unread message
  // of a full channel. False when nobody received it or the channel is unusable.
  bool Send(std::string_view bytes);

  // The next message, or an empty text after `timeout_ms`, after Quit, or at once when this is
  // not a connected receiver.
  std::string Receive(uint32_t timeout_ms);

  // Makes a blocked Receive return at once, and every later one and every later Connect fail.
  void Quit();

 private:
  const bool global_;
  bool connected_ = false;
  std::mutex mutex_;  // guards handle_ while it is made and quit_
  conn_record* handle_ = nullptr;
  bool quit_ = false;  // guarded by mutex_
};

}  // namespace ipc
