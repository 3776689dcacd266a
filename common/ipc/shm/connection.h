// One connection to a channel as the channel's own files share it: the message side
// (channel.cc: slots, chunks, fragments) and the receiver side (membership.h: places, notes,
// drops). Nothing outside common/ipc/shm uses this header.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/ipc/shm/ring.h"
#include "common/ipc/shm/shm.h"
#include "common/ipc/shm/sync.h"

namespace ipc {

class chunk_pools;
struct owner_table;

// The names of a channel's shared objects besides its waiters: the ring, and this side's notes
// on who holds its receiver places.
std::string ring_object_name(std::string_view channel);
std::string notes_object_name(std::string_view channel);

// Tells channels apart where chunk notes name one (a hash of name and namespace; never 0).
uint32_t channel_tag(std::string_view name, bool global);

// A long message being put together from its fragments.
struct partial_message {
  uint8_t* bytes = nullptr;  // null: the message is being skipped (no memory for it)
  size_t length = 0;
  size_t filled = 0;
};

struct conn_record {
  std::string name;
  bool global = true;
  uint32_t conn_id = 0;
  uint32_t tag = 0;
  chunk_pools* pools = nullptr;  // those of the machine root the record was made under
  waiter cc, wt, rd;
  shm::handle acc;  // message-id counter
  shm::handle ring_shm;
  ring_t* ring = nullptr;
  shm::handle owners_shm;
  owner_table* owners = nullptr;
  // queue part
  bool receiving = false;  // connected as a receiver (own_bit 0: between a drop and a new place)
  uint32_t own_bit = 0;
  uint32_t cursor = 0;
  bool ready = false;
  uint8_t note_epoch = 0;  // the epoch our note on own_bit names
  uint32_t steps_seen = 0;  // owner_table::steps_done when the note was made or renewed
  // The message ids this handle sent lately: its own records are skipped by (connection id,
  // message id), so a peer whose connection id happens to equal ours is never taken for us.
  std::deque<uint32_t> sent;
  // Indices before the cursor whose message is yet to be looked at (look_back).
  std::vector<uint32_t> past;
  // (connection id, message id) of the fragmented messages under way at the join: a piece of
  // each was written before it, so the rest cannot be made whole and is skipped.
  std::set<std::pair<uint32_t, uint32_t>> begun;
  std::unordered_map<uint32_t, partial_message> cache;
  std::atomic<bool> quit{false};

  ~conn_record() { clear_cache(); }

  void clear_cache() {
    for (auto& [id, part] : cache) std::free(part.bytes);
    cache.clear();
  }
};

}  // namespace ipc
