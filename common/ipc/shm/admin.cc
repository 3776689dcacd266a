// Looking at and tidying channels from outside their connections (see admin.h).
#include "common/ipc/shm/admin.h"

#include <atomic>
#include <string>

#include "common/ipc/shm/connection.h"
#include "common/ipc/shm/membership.h"
#include "common/ipc/shm/ring.h"
#include "common/ipc/shm/shm.h"

namespace ipc {

bool inspect_channel(std::string_view name, bool global, channel_facts& out) {
  shm::handle ring_shm(global);
  // kOpen only opens an existing object, so a missing channel returns false and nothing is
  // created.
  if (!ring_shm.acquire(ring_object_name(name), kRingSize, global, shm::kOpen)) return false;
  ring_t& ring = *static_cast<ring_t*>(ring_shm.get());
  out.mask = ring_mask(ring);
  out.write_index = ring_write_index(ring);
  out.epoch = std::atomic_ref<uint64_t>(ring.epoch).load();
  out.unread_slots = 0;
  for (uint32_t i = 0; i < kRingSlots; ++i) {
    const uint64_t c = std::atomic_ref<uint64_t>(ring.slots[i].commit).load();
    const uint64_t rs = std::atomic_ref<uint64_t>(ring.slots[i].read_state).load();
    // A slot counts when the high half of its commit word is all ones and its read state has a bit
    // that is also in the mask's low half.
    if ((c >> 32) == 0xFFFFFFFFull && (rs & out.mask & 0xFFFFFFFFull)) ++out.unread_slots;
  }
  shm::handle owners_shm(global);
  // The notes table is optional; when it cannot be opened, out.owners keeps what the caller put
  // there.
  if (owners_shm.acquire(notes_object_name(name), sizeof(owner_table), global, shm::kOpen)) {
    auto* owners = static_cast<owner_table*>(owners_shm.get());
    for (uint32_t i = 0; i < 32; ++i) out.owners[i] = trusted_holder(ring, *owners, i);
  }
  return true;
}

size_t sweep_channel(std::string_view name, bool global) {
  shm::handle ring_shm(global);
  if (!ring_shm.acquire(ring_object_name(name), kRingSize, global, shm::kOpen)) return 0;
  shm::handle owners_shm(global);
  owner_table* owners = nullptr;
  // owners stays null when there is no notes table, and sweep_dead_receivers receives that null.
  if (owners_shm.acquire(notes_object_name(name), sizeof(owner_table), global, shm::kOpen))
    owners = static_cast<owner_table*>(owners_shm.get());
  const uint32_t tag = channel_tag(name, global);
  chunk_pools& pools = machine_pools();
  // Dead receivers are swept first, then the machine-wide pools for this channel's tag, and the
  // two counts are added.
  size_t swept = sweep_dead_receivers(*static_cast<ring_t*>(ring_shm.get()), owners, pools, tag);
  swept += sweep_pools(pools, tag, 0);
  return swept;
}

}  // namespace ipc
