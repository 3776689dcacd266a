// Looking at and tidying channels from outside their connections (mirolan-ipc dump, sweep).
//
// Our receivers of a channel are noted by process in a shared table of ours,
// "__RX_NOTE__<channel>", so that the places, unread marks and chunks of one that died can be
// given back: by `sweep_channel`, and on its own by the next receiver that joins or the next
// sender that finds the ring full. Receivers of other makes note nothing and may take a place
// that a force push dropped: a note counts only while no force push has run since it was
// renewed, and a place it no longer describes is never given back as a dead receiver's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/ipc/shm/chunk_pool.h"

namespace ipc {

struct channel_facts {
  uint32_t mask = 0;
  uint32_t write_index = 0;
  uint64_t epoch = 0;
  uint32_t owners[32] = {};  // process of ours per receiver bit (0: unknown, or none of ours)
  uint32_t unread_slots = 0;  // committed slots that some receiver has still to read
};

// False when the channel does not exist (no live process holds it); it is not created.
bool inspect_channel(std::string_view name, bool global, channel_facts& out);

// Gives back the places of the channel's receivers whose process is gone, with their marks in
// unread slots and chunks (of a receiver whose note no longer counts, only the chunks it held),
// and chunks whose sender died before sending them. Returns the
// receiver places and chunks given back; 0 when the channel does not exist.
size_t sweep_channel(std::string_view name, bool global);

}  // namespace ipc
