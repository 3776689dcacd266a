// The two steps of ipc::send, apart: a message's id is taken first and its slots are written
// after, so a receiver may join in between (a sender that waits for a chunk is held
// there). Tests take the steps one by one to hold a sender at that point; send is the two in a
// row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/ipc/shm/channel.h"

namespace ipc {

// Takes the id of the next message on the handle's channel. False, as for send, when the
// handle cannot send: no record or ring, no receiver connected, no message-id counter.
bool take_message_id(handle_t h, uint32_t& msg_id);

// Writes message `msg_id` (taken on `h`) for the receivers connected now: one slot, one chunk,
// or fragments. `data` and `size` as send checks them (not null, 0 < size <= INT32_MAX - 64).
bool send_message(handle_t h, uint32_t msg_id, const void* data, size_t size, uint32_t timeout_ms,
                  send_report* report = nullptr);

}  // namespace ipc
