// Receiver places and the notes on them (see membership.h).
#include "common/ipc/shm/membership.h"

#include <atomic>
#include <utility>

#include "common/ipc/shm/chunk_pool.h"
#include "common/ipc/shm/trace.h"
#include "platform/kernel/kernel.h"
#include "platform/process/process_list.h"

namespace ipc {
namespace {

constexpr uint64_t make_note(uint32_t pid, uint8_t epoch) { return uint64_t(epoch) << 32 | pid; }
constexpr uint32_t note_pid(uint64_t note) { return uint32_t(note); }
constexpr uint8_t note_epoch(uint64_t note) { return uint8_t(note >> 32); }

std::atomic_ref<uint32_t> word(uint32_t& w) { return std::atomic_ref<uint32_t>(w); }
std::atomic_ref<uint64_t> word64(uint64_t& w) { return std::atomic_ref<uint64_t>(w); }

int bit_index(uint32_t bit) { return __builtin_ctz(bit); }

// Gives back receiver `bit`, which the caller has marked in `cleaning` so no one takes it
// meanwhile: it leaves the mask, its marks leave the unread slots (with their chunks) and, for a
// receiver that died, the chunks it held. The ring model's retire() and discard().
void retire_bit(ring_t& ring, owner_table* owners, chunk_pools& pools, uint32_t tag, uint32_t bit,
                bool died) {
  ring_drop_bits(ring, bit);
  for (uint32_t i = 0; i < kRingSlots; ++i) {
    msg_record record;
    if (ring_discard(ring, i, bit, record)) clear_message(pools, record, bit);
  }
  if (died) sweep_pools(pools, tag, bit);
  if (owners) {
    word64(owners->notes[bit_index(bit)]).store(0);
    word(owners->cleaning).fetch_and(~bit);
  }
}

// Starts reading at the write index: only messages written from now on. A message whose
// first piece went before that is known by a piece of it in the slots before the cursor; one
// whose earlier pieces are all gone from the ring by then (its sender stalled for a whole lap
// of other senders' slots) cannot be told from one that starts now.
void start_reading(conn_record& rec) {
  rec.cursor = ring_write_index(*rec.ring);
  rec.clear_cache();
  rec.begun.clear();
  rec.past.resize(kRingSlots);
  for (uint32_t i = 0; i < kRingSlots; ++i) rec.past[i] = rec.cursor - kRingSlots + i;
  look_back(rec);
}

// Whether every force push that moved the epoch from `from` to `to` was one of ours, done with
// its drops (which clear the notes of those dropped) after the count read `seen`; true when the
// epoch did not move.
bool steps_all_ours(owner_table& owners, uint8_t from, uint8_t to, uint32_t seen) {
  for (uint8_t e = uint8_t(from + 1); e != uint8_t(to + 1); ++e)
    if (int32_t(word(owners.step_done_at[e]).load() - seen) <= 0) return false;
  return true;
}

uint32_t steps_done(const conn_record& rec) {
  return rec.owners ? word(rec.owners->steps_done).load() : 0;
}

// Whether the receiver's bit is still its own. Nothing of another make notes whose a bit is,
// so this is told by what ours would have left: the bit still in the mask, our note on it
// untouched (a drop of ours clears it, a join of ours replaces it), and either no force push
// since the note but ours (every force push moves the epoch before it drops anyone) or the
// ring as a receiver that no force push dropped finds it (ring_holds_unread), up to `epoch`,
// read before.
bool holds_own_bit(const conn_record& rec, uint8_t epoch) {
  const ring_t& ring = *rec.ring;
  if (!rec.owners || (ring_mask(ring) & rec.own_bit) == 0) return false;
  const uint64_t note = word64(rec.owners->notes[bit_index(rec.own_bit)]).load();
  if (note != make_note(platform::GetCurrentProcessId(), rec.note_epoch)) return false;
  return steps_all_ours(*rec.owners, rec.note_epoch, epoch, rec.steps_seen) ||
         ring_holds_unread(ring, rec.cursor, rec.own_bit);
}

}  // namespace

uint32_t trusted_holder(const ring_t& ring, owner_table& owners, uint32_t index) {
  const uint64_t note = word64(owners.notes[index]).load();
  return note_epoch(note) == ring_epoch(ring) ? note_pid(note) : 0;
}

// A dead receiver's trusted note: its bit has been the dead receiver's ever since, and goes with
// all it held. One from before the epoch moved may name a bit that a receiver of another make
// holds now: that place is left alone (the dead one's marks, of an older epoch, hold up no
// sender, and if the bit is still the dead one's a force push drops it), only the chunks the
// dead receiver noted as held are given back, and the note goes.
size_t sweep_dead_receivers(ring_t& ring, owner_table* owners, chunk_pools& pools, uint32_t tag) {
  if (!owners) return 0;
  size_t swept = 0;
  for (uint32_t i = 0; i < 32; ++i) {
    const uint32_t bit = 1u << i;
    auto note_word = word64(owners->notes[i]);
    uint64_t note = note_word.load();
    const uint32_t pid = note_pid(note);
    if (pid == 0 || platform::ProcessRuns(pid)) continue;
    auto trusted = [&] {
      return note_epoch(note) == ring_epoch(ring) && (ring_mask(ring) & bit) != 0;
    };
    if (!trusted()) {
      if (note_word.compare_exchange_strong(note, 0)) sweep_pools(pools, tag, bit);
      continue;
    }
    if (word(owners->cleaning).fetch_or(bit) & bit) continue;  // another sweep has it
    if (note_word.load() == note && trusted()) {
      retire_bit(ring, owners, pools, tag, bit, true);
      ++swept;
    } else {
      word(owners->cleaning).fetch_and(~bit);
    }
  }
  return swept;
}

bool place_unchanged(const conn_record& rec) {
  return rec.owners && rec.own_bit != 0 &&
         ring_epoch(*rec.ring) == rec.note_epoch &&
         word64(rec.owners->notes[bit_index(rec.own_bit)]).load() ==
             make_note(platform::GetCurrentProcessId(), rec.note_epoch);
}

bool confirm_place(conn_record& rec) {
  // The count before the epoch: a force push of ours that moves the epoch past this one is
  // done after it.
  const uint32_t seen = steps_done(rec);
  const uint8_t epoch = ring_epoch(*rec.ring);
  if (rec.own_bit == 0 || !holds_own_bit(rec, epoch)) return false;
  rec.steps_seen = seen;
  if (epoch != rec.note_epoch) {
    const uint32_t self = platform::GetCurrentProcessId();
    uint64_t was = make_note(self, rec.note_epoch);
    if (!word64(rec.owners->notes[bit_index(rec.own_bit)])
             .compare_exchange_strong(was, make_note(self, epoch)))
      return false;
    rec.note_epoch = epoch;
  }
  // A drop of ours that was under way takes the bit from the mask before it clears the note:
  // one that the renewal beat shows here, and one still to come clears the renewed note.
  return (ring_mask(*rec.ring) & rec.own_bit) != 0;
}

// Only the fields every sender fills are read. A slot still being written stays for later.
bool look_back(conn_record& rec) {
  size_t kept = 0;
  for (const uint32_t index : rec.past) {
    msg_record record;
    bool cleared = false;
    const look_back_result result = ring_look_back(*rec.ring, index, rec.own_bit, record, &cleared);
    if (result == look_back_result::writing) {
      rec.past[kept++] = index;
      continue;
    }
    if (result != look_back_result::record) continue;
    if (cleared) clear_message(*rec.pools, record, rec.own_bit);
    // A sender writes its fragments in order and each after the one before is committed, so
    // going up the indices (and the slots left for later last) meets them in order.
    const std::pair<uint32_t, uint32_t> key{record.conn_id, record.msg_id};
    if (!record.chunk && record.remain > 0)
      rec.begun.insert(key);
    else
      rec.begun.erase(key);
  }
  rec.past.resize(kept);
  return kept == 0;
}

bool join(conn_record& rec) {
  for (;;) {
    // Read before the bit is taken: a force push that drops it later moves the epoch past the
    // note (and, when it is one of ours, is done after the count read first).
    const uint32_t seen = steps_done(rec);
    const uint8_t epoch = ring_epoch(*rec.ring);
    const uint32_t cleaning = rec.owners ? word(rec.owners->cleaning).load() : 0;
    const uint32_t bit = ring_take_bit(*rec.ring, cleaning);
    if (bit == 0) return false;
    if (rec.owners && (word(rec.owners->cleaning).load() & bit)) {
      ring_drop_bits(*rec.ring, bit);  // being given back by a sweep: take another
      platform::SwitchToThread();
      continue;
    }
    if (rec.owners)
      word64(rec.owners->notes[bit_index(bit)])
          .store(make_note(platform::GetCurrentProcessId(), epoch));
    rec.own_bit = bit;
    rec.note_epoch = epoch;
    rec.steps_seen = seen;
    break;
  }
  start_reading(rec);
  return true;
}

// The model's "dropped:" step.
void rejoin(conn_record& rec, pop_result why) {
  IPC_TRACE(stdout, "[recv] %s at %u, joining again at %u\n",
            why == pop_result::lapped ? "lapped" : "dropped", rec.cursor,
            ring_write_index(*rec.ring));
  rec.clear_cache();
  // Overwritten unread with no force push since the note (a lap behind a receiver's mark of an
  // earlier epoch): the bit is still this receiver's.
  if (why == pop_result::lapped && holds_own_bit(rec, ring_epoch(*rec.ring))) {
    start_reading(rec);
    return;
  }
  // Otherwise the bit may be another receiver's by now: it is left as it is, and so is the
  // note (a sweep lets go of what this receiver noted under it, should this process die).
  rec.own_bit = 0;
  join(rec);
}

void leave(conn_record& rec) {
  if (!rec.ring || rec.own_bit == 0) return;
  rec.clear_cache();
  const bool own = holds_own_bit(rec, ring_epoch(*rec.ring));
  const uint32_t bit = std::exchange(rec.own_bit, 0);
  if (!own) {
    IPC_TRACE(stdout, "[leave] receiver bit %u is no longer ours: left as it is\n", bit);
    return;
  }
  if (rec.owners) word(rec.owners->cleaning).fetch_or(bit);
  retire_bit(*rec.ring, rec.owners, *rec.pools, rec.tag, bit, false);
}

void drop_receivers(ring_t& ring, owner_table* owners, chunk_pools& pools, uint32_t tag,
                    uint32_t bits) {
  if (owners) word(owners->cleaning).fetch_or(bits);
  const uint8_t epoch = ring_next_epoch(ring);
  for (uint32_t left = bits; left; left &= left - 1)
    retire_bit(ring, owners, pools, tag, left & -left, false);
  if (!owners) return;
  // Done: receivers of ours that find their notes untouched since were not dropped by it.
  const uint32_t done = word(owners->steps_done).fetch_add(1) + 1;
  word(owners->step_done_at[epoch]).store(done);
}

uint32_t bits_of_ours(const conn_record& rec, uint32_t mask) {
  if (!rec.owners) return 0;
  uint32_t ours = 0;
  for (uint32_t bits = mask; bits; bits &= bits - 1)
    if (trusted_holder(*rec.ring, *rec.owners, uint32_t(bit_index(bits & -bits))) != 0)
      ours |= bits & -bits;
  return ours;
}

uint32_t bits_of_this_process(const conn_record& rec, uint32_t mask) {
  if (!rec.owners) return 0;
  const uint32_t self = platform::GetCurrentProcessId();
  uint32_t here = 0;
  for (uint32_t bits = mask; bits; bits &= bits - 1)
    if (trusted_holder(*rec.ring, *rec.owners, uint32_t(bit_index(bits & -bits))) == self)
      here |= bits & -bits;
  return here;
}

}  // namespace ipc
