// Looking at and tidying channels from outside their connections (mirolan-ipc dump, sweep).
//
// A channel's receivers are recorded by process in the shared table "__RX_CONN__<channel>", so
// that the places, unread marks and chunks of a receiver that died can be given back: by
// `sweep_channel`, and on its own by the next receiver that joins or the next sender that
// finds the ring full.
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
  uint32_t owners[32] = {};  // process id per receiver bit (0: unknown)
  uint32_t unread_slots = 0;  // committed slots that some receiver has still to read
};

// False when the channel does not exist (no live process holds it); it is not created.
bool inspect_channel(std::string_view name, bool global, channel_facts& out);

// Gives back the places of the channel's receivers whose process is gone, with their marks in
// unread slots and chunks, and chunks whose sender died before sending them. Returns the
// receiver places and chunks given back; 0 when the channel does not exist.
size_t sweep_channel(std::string_view name, bool global);

}  // namespace ipc
