// The ring's push and pop steps (see ring.h). Labels S1..S10 and R1..R5 name the matching
// steps of the ring model (tests/model/ring.pml).
#include "common/ipc/shm/ring.h"

#include <atomic>
#include <cstring>

#include "common/ipc/shm/sync.h"
#include "common/ipc/shm/trace.h"
#include "platform/process/process_list.h"

namespace ipc {
namespace {

constexpr uint64_t kLow = 0xFFFFFFFFull;
constexpr uint64_t kEpochMask = 0xFF00000000000000ull;
constexpr uint64_t kCounterMask = 0x00FFFFFF00000000ull;
constexpr uint64_t kEpochStep = 1ull << 56;
constexpr size_t kRecordWords = sizeof(msg_record) / sizeof(uint64_t);

template <typename T>
std::atomic_ref<T> at(T& word) {
  return std::atomic_ref<T>(word);
}
template <typename T>
std::atomic_ref<T> at(const T& word) {
  return std::atomic_ref<T>(const_cast<T&>(word));
}

uint64_t committed_value(uint32_t w) { return ~uint64_t(w); }
uint64_t read_value(uint32_t r) { return uint64_t(uint32_t(r + kRingSlots)); }
uint64_t writing_value(uint32_t pid, uint32_t w) { return uint64_t(pid) << 32 | w; }
bool is_committed(uint64_t c) { return (c >> 32) == 0xFFFFFFFFull; }
bool is_writing(uint64_t c) { return (c >> 32) != 0 && !is_committed(c); }
uint32_t writer_of(uint64_t c) { return uint32_t(c >> 32); }

uint64_t next_read_state(uint64_t rs, uint64_t epoch, uint32_t receivers) {
  const uint64_t counter = ((rs & kCounterMask) + (1ull << 32)) & kCounterMask;
  return (epoch & kEpochMask) | counter | receivers;
}

// The record as 8-byte words, so a reader racing a writer sees whole words. Each load acquires,
// so the commit word read after the copy is read after every word of it.
void copy_out(const ring_slot& slot, msg_record& out) {
  const auto* from = reinterpret_cast<const uint64_t*>(&slot.record);
  uint64_t words[kRecordWords];
  for (size_t i = 0; i < kRecordWords; ++i) words[i] = at(from[i]).load(std::memory_order_acquire);
  std::memcpy(&out, words, sizeof(out));
}

void copy_in(ring_slot& slot, const msg_record& in) {
  uint64_t words[kRecordWords];
  std::memcpy(words, &in, sizeof(in));
  auto* to = reinterpret_cast<uint64_t*>(&slot.record);
  for (size_t i = 0; i < kRecordWords; ++i) at(to[i]).store(words[i], std::memory_order_relaxed);
}

// Copies the record of a slot whose commit word was `c1` (read with acquire); false when the
// slot changed meanwhile (R3).
bool read_record(const ring_slot& slot, uint64_t c1, msg_record& out) {
  copy_out(slot, out);
  return at(slot.commit).load(std::memory_order_relaxed) == c1;
}

enum class clear_result {
  cleared,
  moved,       // the slot no longer holds that message
  not_marked,  // `own` is not among those still to read it
};

// Clears `own` from the read state of a slot whose commit word is `c1` (for write index r);
// the last reader marks the slot read (R4).
clear_result clear_reader(ring_slot& slot, uint64_t c1, uint32_t r, uint32_t own) {
  auto rs_word = at(slot.read_state);
  auto commit = at(slot.commit);
  for (unsigned k = 0;; ++k) {
    uint64_t rs = rs_word.load();
    if (commit.load() != c1) return clear_result::moved;
    if (!(rs & own)) return clear_result::not_marked;
    const uint64_t fresh =
        (rs & kEpochMask) | (((rs & kCounterMask) + (1ull << 32)) & kCounterMask) |
        ((rs & kLow) & ~uint64_t(own));
    if (rs_word.compare_exchange_weak(rs, fresh)) {
      if ((fresh & kLow) == 0) {
        uint64_t expected = c1;
        commit.compare_exchange_strong(expected, read_value(r));
      }
      return clear_result::cleared;
    }
    spin_backoff(k < 32 ? k : 32);
  }
}

}  // namespace

push_result ring_push(ring_t& ring, const msg_record& record, bool force, push_hooks* hooks,
                      uint32_t self_pid, uint32_t* blocking) {
  // S1: whom the slot would be kept for.
  const uint32_t cc = at(ring.mask).load();
  if (cc == 0) return push_result::no_receiver;
  // S2, S3: the write index, then the slot it names.
  const uint32_t w = at(ring.write_index).load();
  ring_slot& slot = ring.slots[w % kRingSlots];
  uint64_t c = at(slot.commit).load();
  const uint64_t rs = at(slot.read_state).load();
  // S4: the slot is the one of w only if nobody took w meanwhile.
  if (at(ring.write_index).load() != w) return push_result::retry;
  // S5: free, full or busy.
  bool abandoned = false;
  if (c == uint64_t(w) || (c == 0 && rs == 0)) {
    // read by all, or never written
  } else if (c == committed_value(w - kRingSlots)) {
    // Only marks of the current epoch hold the slot: the receivers a force push dropped may have
    // left marks in older slots that no reader clears (a sender of another make clears them
    // nowhere), under bits that receivers which joined since hold now.
    const bool this_epoch = (rs & kEpochMask) == (at(ring.epoch).load() & kEpochMask);
    const uint32_t pending = this_epoch ? uint32_t(rs & kLow) & cc : 0;
    if (pending != 0) {
      if (blocking) *blocking = pending;
      return push_result::full;
    }
  } else if (is_writing(c)) {
    if (platform::ProcessRuns(writer_of(c))) return push_result::busy;
    abandoned = true;
  } else if (!force) {
    return push_result::full;  // a state no step leaves: only a forced push takes it over
  } else {
    abandoned = true;
  }
  // S6: own the slot.
  if (!at(slot.commit).compare_exchange_strong(c, writing_value(self_pid, w)))
    return push_result::retry;
  // S7: only the owner of slot w moves the index past w. A slot whose commit word came back to
  // the value read in S3 (a read-done value that equals the never-written 0 at the 2^32 wrap)
  // may be claimed with a stale index: then the index has moved, and the claim is undone.
  uint32_t expected = w;
  if (!at(ring.write_index).compare_exchange_strong(expected, w + 1)) {
    uint64_t mine = writing_value(self_pid, w);
    at(slot.commit).compare_exchange_strong(mine, c);
    return push_result::retry;
  }
  // S8: the receivers of the message, read after the claim so a receiver that joined before
  // it is counted, and the read state of the new lap.
  const uint32_t receivers = at(ring.mask).load();
  const uint64_t epoch = at(ring.epoch).load();
  auto rs_word = at(slot.read_state);
  uint64_t replaced_rs = rs_word.load();
  while (!rs_word.compare_exchange_weak(replaced_rs, next_read_state(replaced_rs, epoch, receivers))) {
  }
  // S9: what the slot held, for the chunk of an overwritten message; the hook prepares the
  // new message's chunk before anyone can read it.
  if (hooks) {
    replaced_slot replaced;
    replaced.committed = !abandoned && c == committed_value(w - kRingSlots);
    replaced.unread = uint32_t(replaced_rs & kLow);
    if (replaced.committed) std::memcpy(&replaced.old_record, &slot.record, sizeof(msg_record));
    hooks->on_claimed(receivers, replaced);
  }
  // S10: the record, then the commit word that publishes it.
  copy_in(slot, record);
  at(slot.commit).store(committed_value(w), std::memory_order_release);
  return push_result::ok;
}

pop_result ring_pop(ring_t& ring, uint32_t& cursor, uint32_t own, msg_record& out,
                    pop_hooks* hooks) {
  // R1: the slot of the cursor.
  const uint32_t r = cursor;
  ring_slot& slot = ring.slots[r % kRingSlots];
  const uint64_t c1 = at(slot.commit).load(std::memory_order_acquire);
  // R2: nothing yet, a dead writer's slot, or this receiver was dropped or lapped.
  if (c1 != committed_value(r)) {
    if ((at(ring.mask).load() & own) == 0) return pop_result::dropped;
    // The usual empty states (the slot's previous lap read or unread by others, never
    // written, or being written for r) say nothing more: leave the write index's line alone,
    // which every sender writes.
    if (c1 == uint64_t(r) || c1 == 0 || c1 == committed_value(r - kRingSlots) ||
        (is_writing(c1) && uint32_t(c1) != r))
      return pop_result::empty;
    const uint32_t ahead = at(ring.write_index).load() - r;
    if (ahead > kRingSlots && ahead < 0x80000000u) return pop_result::lapped;
    // A writer that died after moving the index leaves its slot marked for good; one that died
    // before is taken over by the next sender, which writes this very slot.
    if (is_writing(c1) && uint32_t(c1) == r && ahead != 0 && ahead < 0x80000000u &&
        !platform::ProcessRuns(writer_of(c1))) {
      cursor = r + 1;
      return pop_result::skipped;
    }
    return pop_result::empty;
  }
  // R3: the record, checked against the commit word after the copy.
  if (!read_record(slot, c1, out)) return pop_result::lapped;
  if (hooks && !hooks->on_read(out)) return pop_result::unconfirmed;
  // R4: this receiver has read it. A message at the cursor written without this receiver's
  // bit, or one whose bit was cleared, says the bit was dropped since the receiver took it.
  switch (clear_reader(slot, c1, r, own)) {
    case clear_result::cleared:
      break;
    case clear_result::moved:
      return pop_result::lapped;
    case clear_result::not_marked:
      return pop_result::dropped;
  }
  // R5
  cursor = r + 1;
  return pop_result::ok;
}

bool ring_discard(ring_t& ring, uint32_t index, uint32_t bit, msg_record& out) {
  ring_slot& slot = ring.slots[index % kRingSlots];
  const uint64_t c1 = at(slot.commit).load(std::memory_order_acquire);
  if (!is_committed(c1)) return false;
  if (!(at(slot.read_state).load() & bit)) return false;
  if (!read_record(slot, c1, out)) return false;
  return clear_reader(slot, c1, uint32_t(~c1), bit) == clear_result::cleared;
}

look_back_result ring_look_back(ring_t& ring, uint32_t index, uint32_t own, msg_record& out,
                                bool* cleared) {
  *cleared = false;
  ring_slot& slot = ring.slots[index % kRingSlots];
  const uint64_t c1 = at(slot.commit).load(std::memory_order_acquire);
  if (is_writing(c1) && uint32_t(c1) == index)
    return platform::ProcessRuns(writer_of(c1)) ? look_back_result::writing
                                                  : look_back_result::none;
  // Committed, or read by all (the record stays until the slot is taken again).
  if (c1 != committed_value(index) && c1 != read_value(index)) return look_back_result::none;
  if (!read_record(slot, c1, out)) return look_back_result::none;
  if (c1 == committed_value(index) && (at(slot.read_state).load() & own))
    *cleared = clear_reader(slot, c1, index, own) == clear_result::cleared;
  return look_back_result::record;
}

bool ring_holds_unread(const ring_t& ring, uint32_t cursor, uint32_t own) {
  const uint32_t end = at(ring.write_index).load();
  if (end - cursor > kRingSlots) return false;
  bool this_epoch = false;
  for (uint32_t index = cursor; index != end; ++index) {
    const ring_slot& slot = ring.slots[index % kRingSlots];
    const uint64_t c = at(slot.commit).load(std::memory_order_acquire);
    if (is_writing(c) && uint32_t(c) == index) continue;  // its writer reads the mask after
    const uint64_t rs = at(slot.read_state).load();
    if (c != committed_value(index) || !(rs & own)) return false;
    this_epoch = this_epoch || (rs & kEpochMask) == (at(ring.epoch).load() & kEpochMask);
  }
  // A whole ring behind, the receiver holds the ring full; after a force push that dropped
  // everybody (and so wrote nothing) only messages of an earlier epoch are left to do that.
  return end - cursor < kRingSlots || this_epoch;
}

uint32_t ring_take_bit(ring_t& ring, uint32_t exclude) {
  auto mask = at(ring.mask);
  for (unsigned k = 0;; ++k) {
    uint32_t m = mask.load();
    const uint32_t taken = m | exclude;
    if (taken == 0xFFFFFFFFu) return 0;
    const uint32_t bit = ~taken & (taken + 1);
    if (mask.compare_exchange_weak(m, m | bit)) return bit;
    spin_backoff(k < 32 ? k : 32);
  }
}

void ring_drop_bits(ring_t& ring, uint32_t bits) { at(ring.mask).fetch_and(~bits); }

uint8_t ring_next_epoch(ring_t& ring) {
  return uint8_t((at(ring.epoch).fetch_add(kEpochStep) + kEpochStep) >> 56);
}

void ring_construct(ring_t& ring) {
  if (at(ring.constructed).load()) return;
  spin_lock lock(&ring.construct_lock);
  lock.lock();
  if (!at(ring.constructed).load()) {
    at(ring.mask).store(0);
    at(ring.constructed).store(1);
  }
  lock.unlock();
}

uint32_t ring_write_index(const ring_t& ring) { return at(ring.write_index).load(); }
uint8_t ring_epoch(const ring_t& ring) { return uint8_t(at(ring.epoch).load() >> 56); }
uint32_t ring_mask(const ring_t& ring) { return at(ring.mask).load(); }

}  // namespace ipc
