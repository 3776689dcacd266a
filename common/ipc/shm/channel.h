// The shared-memory channel: a named, machine-local, many-to-many broadcast queue of byte
// messages between processes (the ring of ring.h, chunks of chunk_pool.h for long messages).
//
// A channel is named by a text and a namespace: global (machine-wide, "Global\") or local (the
// desktop user's session, "Local\"). Any number of connections may send on it; up to 32 may
// receive at once. Every message sent while a receiver is connected reaches that receiver once,
// whole and in each sender's order, unless the receiver falls a whole ring (256 slots) behind
// and a sender that may not wait (time-out 0) drops it, or is still that far behind after such
// a drop (slots written before a drop hold up no sender); a dropped receiver learns it on its
// next receive (recv_report), takes a place of its own again, and gets the messages sent from
// then on. A long message is read in place, or copied when a receiver of another make shares
// it (such a receiver may give the chunk back under a receiver that was dropped meanwhile).
//
// Use, for the message layer:
//   ipc::handle_t h = nullptr;
//   ipc::connect(h, "Installer", /*global=*/true, ipc::kReceiver);   // or ipc::kSender
//   ipc::send(h, bytes, size, /*timeout_ms=*/0);                   // false: nobody received it
//   ipc::buffer b = ipc::recv(h, 2000);                            // empty: time-out or stop
//   ipc::quit_recv(h);          // from another thread: the blocked recv returns empty at once
//   ipc::destroy(h);            // leaves the channel and frees the connection; h becomes null
//
// Threads: a handle is used by one thread at a time, except quit_recv, which any thread may call
// while another receives or sends on the handle. Different handles are independent, also on one
// channel in one process. A handle must not be destroyed while another thread still uses it.
//
// A process that ends normally while a long message it sent in a shared chunk is still unread
// by a receiver in another process waits at its exit, up to 0.5 s, until that receiver has the
// chunk's pool, and then leaves the pool for it (chunk_pool.h): the message does not go with
// its sender.
//
// Failure is a value: false or an empty buffer; nothing throws. Diagnostic lines go to the
// standard output and error streams when MIROLAN_IPC_TRACE=1 (the installer attaches neither).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ipc {

struct conn_record;
// A connection: null until the first connect makes its record.
using handle_t = conn_record*;

// Mode bit 0 of connect.
inline constexpr unsigned kSender = 0;
inline constexpr unsigned kReceiver = 1;

// A received message. Owns its bytes, or a view into a shared chunk that it gives back when it
// goes. Move-only; empty on time-out, stop or failure.
class buffer {
 public:
  using release_fn = void (*)(void* extra, size_t size);

  buffer() = default;
  buffer(void* data, size_t size, release_fn release, void* extra)
      : data_(data), size_(size), release_(release), extra_(extra) {}
  ~buffer() { reset(); }
  buffer(buffer&& other) noexcept { swap(other); }
  buffer& operator=(buffer&& other) noexcept {
    if (this != &other) {
      reset();
      swap(other);
    }
    return *this;
  }
  buffer(const buffer&) = delete;
  buffer& operator=(const buffer&) = delete;

  bool empty() const { return data_ == nullptr || size_ == 0; }
  const void* data() const { return data_; }
  size_t size() const { return size_; }
  std::string_view view() const { return {static_cast<const char*>(data_), size_}; }

 private:
  void reset() {
    if (release_) release_(extra_ ? extra_ : data_, size_);
    data_ = nullptr;
    size_ = 0;
    release_ = nullptr;
    extra_ = nullptr;
  }
  void swap(buffer& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(release_, other.release_);
    std::swap(extra_, other.extra_);
  }

  void* data_ = nullptr;
  size_t size_ = 0;
  release_fn release_ = nullptr;
  void* extra_ = nullptr;
};

// Makes the connection record on a null handle (the name and namespace are then fixed for the
// handle's life), then joins: kReceiver takes a receiver place and gets only messages written
// from now on; kSender makes the handle a sender (a receiver handle leaves the receivers first).
// False when the channel's shared memory cannot be had or all 32 receiver places are taken.
// Connecting clears an earlier quit_recv.
bool connect(handle_t& h, std::string_view name, bool global, unsigned mode);

// Leaves the receivers (clearing this connection's marks in unread messages, so they are freed
// without it) and wakes every wait on this handle. A null handle does nothing.
void disconnect(handle_t h);

// disconnect, then frees the record and its objects; h becomes null.
void destroy(handle_t& h);

// What a send did to the receivers, for a sender that tells its user.
struct send_report {
  uint32_t receivers = 0;  // receiver bits connected when the message was begun
  uint32_t dropped = 0;    // receivers dropped to make room: they had not read the oldest slot
};

// Sends `size` (> 0) bytes to every receiver connected now. `timeout_ms` 0 never waits: when
// the ring is full the oldest slot is taken and the receivers that had not read it are dropped.
// Above 0, waits up to that long for room in each slot the message takes, then does the same.
// False when no receiver is connected (also when the only ones were dropped on the way), the
// arguments or the handle are unusable, or the message could not be written. `report`, when
// given, says which receivers there were and which were dropped.
bool send(handle_t h, const void* data, size_t size, uint32_t timeout_ms,
          send_report* report = nullptr);

// What a receive met on the way, for a receiver that tells its user.
struct recv_report {
  // Times this receiver found itself dropped (or its next message overwritten unread) and
  // took a place again: the messages sent meanwhile are lost to it. The message returned, if
  // any, is the first one after the last of them.
  uint32_t drops = 0;
};

// The next message for this receiver. Waits at most `timeout_ms` in all (0xFFFFFFFF: no limit)
// for the whole message, fragments included. Empty on time-out, after quit_recv, on a handle
// that is not a receiver (at once), or on a broken message. Messages this handle sent itself
// are skipped. A receiver that was dropped learns it here: it takes a place again, one that
// is its own (never one another receiver may hold now), and goes on with the messages sent
// from then on; `report`, when given, counts those drops.
buffer recv(handle_t h, uint32_t timeout_ms, recv_report* report = nullptr);

// Makes a recv blocked on `h` return an empty buffer at once, and every later recv on it until
// the next connect. Any thread; `h` must stay alive for the call.
void quit_recv(handle_t h);

}  // namespace ipc
