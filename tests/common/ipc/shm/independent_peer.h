// A channel peer of another make, for the tests: its own ring, pool and chunk code, written from
// the channel's documented shared layout alone (ring, slots, pools, chunks, the waiters' names)
// over platform/kernel's named objects; nothing of common/ipc/shm. It does what that layout
// allows and no more, and leaves what a caller chooses in every byte the layout calls padding
// (slots 13-15, pool bytes 34-35, chunk bytes 4-7): the tests show that nothing there changes
// what our side delivers or frees.
//
// One thread at a time per peer. Global namespace only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace peer_test {

// Named shared memory "Global\__IPC_SHM__<name>", made or opened and mapped whole.
class Mapping {
 public:
  Mapping(const std::string& name, size_t size);
  ~Mapping();
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  uint8_t* data() const { return data_; }

 private:
  void* handle_ = nullptr;
  uint8_t* data_ = nullptr;
};

class IndependentPeer {
 public:
  // The byte written into each padding byte, in order.
  using PadFn = std::function<uint8_t()>;

  IndependentPeer(const std::string& channel, PadFn pad);
  ~IndependentPeer();  // leaves the receivers
  IndependentPeer(const IndependentPeer&) = delete;
  IndependentPeer& operator=(const IndependentPeer&) = delete;

  bool ok() const { return ring_ != nullptr; }
  // This peer's receiver bit (0 when it is no receiver).
  uint32_t own() const { return own_; }

  // Takes a receiver bit; messages written from now on are this peer's.
  bool Join();
  void Leave();
  // Times Recv found this receiver dropped (its bit gone from the mask, or its next message
  // overwritten unread) and joined again, as a receiver must to receive anything more.
  uint32_t drops() const { return drops_; }

  // Sends `bytes`: one slot, one chunk (when `use_chunk` and one is free), or fragments. Each
  // slot waits up to `timeout_ms` for room, then takes the oldest slot, dropping the receivers
  // that had not read it. False when no receiver is connected.
  bool Send(const std::string& bytes, uint32_t timeout_ms, bool use_chunk = true);

  // The two halves of a chunk send, apart: a sender takes the head of the free list under the
  // pool's lock and writes the chunk's reader set only after. TakeChunk stops in between (-1:
  // no chunk); SendInChunk goes on from there: the reader set, the bytes, the slot.
  int32_t TakeChunk(size_t n);
  bool SendInChunk(const std::string& bytes, int32_t id, uint32_t timeout_ms);

  // A chunk message that this receiver keeps: it stays in its chunk until LetGo.
  struct Held {
    size_t size = 0;
    int32_t id = -1;    // the chunk
    uint32_t mask = 0;  // the receiver mask when it came
  };

  // The next message, looked for until `timeout_ms` passed; *in_chunk tells how it came. With
  // `held`, a chunk message is kept (*held says where) instead of being let go at once.
  std::optional<std::string> Recv(uint32_t timeout_ms, bool* in_chunk = nullptr,
                                  Held* held = nullptr);
  // A kept message as its chunk holds it now.
  std::string Read(const Held& held);
  // Lets go of a kept message as a receiver does: the last holder puts the chunk back.
  void LetGo(const Held& held);
  // Puts chunk `id` of the pool for n-byte messages back in the free list at once, whatever its
  // reader set says, as a program may do for a message that a force push overwrites while
  // receivers still hold it (they put it back again when they let go).
  void ReleaseAtOnce(size_t n, int32_t id);
  // The free list of that pool from its head, at most 33 entries (a loop shows as a repeat).
  std::vector<int> FreeList(size_t n);

  // Makes or maps the pool for n-byte messages and writes padding into its header and every
  // chunk header, as a peer that used it before may have left them.
  void PadPool(size_t n);
  // The padding bytes of that pool now: header bytes 34-35, then bytes 4-7 of chunks 0 to 31.
  std::string PoolPadding(size_t n);
  // The chunks in the free list of the pool for n-byte messages.
  uint32_t FreeChunks(size_t n);

 private:
  struct Waiter;
  uint8_t* Pool(size_t chunk_size);
  bool Push(const uint8_t* record, uint64_t& epoch);
  bool ForcePush(const uint8_t* record);
  bool WriteSlot(const uint8_t* record, uint32_t timeout_ms);
  void ClearChunk(const uint8_t* old_record, uint32_t dropped);
  uint8_t* Chunk(size_t n, int32_t id);
  void Recycle(size_t n, int32_t id, uint32_t mask);
  void PushFree(uint8_t* pool, int32_t id);
  enum class PopResult { kNothing, kRead, kOverwritten };
  PopResult Pop(uint8_t* record);
  void Notify(Waiter& waiter);
  void Pad(uint8_t* at, size_t count);

  std::string channel_;
  PadFn pad_;
  std::unique_ptr<Mapping> ring_map_, counter_map_, connections_map_;
  uint8_t* ring_ = nullptr;
  uint32_t conn_id_ = 0;
  uint32_t own_ = 0;
  uint32_t cursor_ = 0;
  uint32_t drops_ = 0;
  std::unique_ptr<Waiter> rd_, wt_;
  std::map<size_t, std::unique_ptr<Mapping>> pools_;  // by chunk size
  std::unordered_map<uint32_t, std::pair<std::string, size_t>> partial_;  // by message id
};

}  // namespace peer_test
