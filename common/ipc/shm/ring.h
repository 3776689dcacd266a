// The broadcast ring in shared memory: its byte layout, and the push and pop steps that
// senders and receivers take on it. tests/model/ring.pml is the model of these steps; each
// step below carries the label of its counterpart there (S1..S10 for a push, R1..R5 for a pop).
//
// Layout (0x6100 bytes, little-endian, naturally aligned): receiver mask, construction lock and
// flag, write index, epoch word, 256 slots of 96 bytes. A slot is an 80-byte message record, a
// read state (bits 0-31 receivers still to read it, 32-55 a change counter, 56-63 the epoch it
// was written in) and a commit word:
//   0                      never written
//   NOT w (64-bit)          message of write index w committed
//   (w + 256) mod 2^32      message of w read by every receiver it was written for
//   pid << 32 | w          being written by process pid (never a committed or read value)
//
// Rules the steps keep:
// - A sender owns slot w once it swapped the commit word from its free value to its writing
//   mark; only then it moves the write index from w to w + 1, so two senders never share a slot.
// - A slot is free for write index w when the message of w - 256 was read by all, or when only
//   receivers that have left or were dropped still have bits in it, or when it was written in an
//   earlier epoch: every force push, of any make, moves the epoch before it drops anyone, and
//   the marks its dropped receivers left behind must not hold up the receivers that take their
//   bits next. A connected receiver's unread message of the current epoch is never overwritten:
//   a sender that may not wait drops that receiver first. One of an earlier epoch (a receiver a
//   whole ring behind across a force push) is overwritten, and that receiver joins again.
// - A reader copies the record between two reads of the commit word (a sequence lock) and
//   clears its bit only while the commit word still names its message, so it never keeps a
//   torn or reused slot; the last reader marks the slot read with a compare-and-swap.
// - A slot whose writer died (its mark names a process that is gone) is skipped by readers and
//   taken over by the next sender that reaches it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ipc {

inline constexpr uint32_t kRingSlots = 256;
inline constexpr size_t kSlotPayload = 64;
inline constexpr size_t kRingSize = 0x6100;

struct msg_record {
  uint32_t conn_id;  // the sending connection
  uint32_t msg_id;   // shared by the fragments of one message
  int32_t remain;    // message length minus the bytes up to this fragment (chunk: length - 64)
  uint8_t chunk;     // 1: payload holds a chunk id
  // Written as zeros; never read: other senders may leave anything here.
  uint8_t padding[3];
  uint8_t payload[kSlotPayload];
};
static_assert(sizeof(msg_record) == 80);
static_assert(offsetof(msg_record, padding) == 13);

struct ring_slot {
  msg_record record;
  uint64_t read_state;
  uint64_t commit;
};
static_assert(sizeof(ring_slot) == 96);

struct ring_t {
  uint32_t mask;            // one bit per connected receiver
  uint32_t construct_lock;  // spin_lock
  uint8_t constructed;
  uint8_t reserved0[55];
  uint32_t write_index;
  uint8_t reserved1[60];
  uint64_t epoch;  // top byte only; a force push adds 1 << 56
  uint8_t reserved2[56];
  ring_slot slots[kRingSlots];
  uint8_t unused[64];
};
static_assert(sizeof(ring_t) == kRingSize);
static_assert(offsetof(ring_t, write_index) == 0x40);
static_assert(offsetof(ring_t, epoch) == 0x80);
static_assert(offsetof(ring_t, slots) == 0xC0);

enum class push_result {
  ok,
  retry,        // the ring moved under the attempt: try again at once
  no_receiver,  // the mask is empty
  full,         // a connected receiver has not read the slot (of this epoch) yet
  busy,         // another sender is still writing the slot
};

// What a push replaced, for giving back the chunk of an overwritten message.
struct replaced_slot {
  bool committed = false;  // the slot held a committed message (old_record is it)
  uint32_t unread = 0;     // receivers that never read it
  msg_record old_record{};
};

// Called by a push after it owns the slot and before it commits, with the receivers the
// message goes to (a chunk message stores them in its chunk).
struct push_hooks {
  virtual ~push_hooks() = default;
  virtual void on_claimed(uint32_t receivers, const replaced_slot& replaced) = 0;
};

// One attempt to write `record` into the next slot. A slot of the current epoch that a
// connected receiver has not read answers full, with those receivers in *blocking (the caller
// may drop them and try again). `force` takes over a slot in a state no step leaves (damaged
// memory).
push_result ring_push(ring_t& ring, const msg_record& record, bool force, push_hooks* hooks,
                      uint32_t self_pid, uint32_t* blocking = nullptr);

enum class pop_result {
  ok,
  empty,    // nothing new for this cursor yet
  skipped,  // a dead sender's slot was passed over: try again
  // This receiver's bit was dropped: it left the mask, or the message at the cursor was
  // written without it or lost it. The bit may be another receiver's by now.
  dropped,
  // The message at the cursor was overwritten before this receiver read it (a force push
  // dropped it, or its mark there was of an earlier epoch): nothing here says whose the bit is.
  lapped,
  // The hook found, once the record was in hand, that the receiver has to confirm its place
  // first (pop_hooks): nothing was taken; try again.
  unconfirmed,
};

// Called by a pop once it has the record and before it clears the receiver's mark (between R3
// and R4): what the receiver notes there is never missing from both the note and the slot. False
// stops the pop there (unconfirmed): the bit may be another receiver's since the message was
// written, and must not be cleared.
struct pop_hooks {
  virtual ~pop_hooks() = default;
  virtual bool on_read(const msg_record& record) = 0;
};

// One attempt to read the message at `cursor` for the receiver with bit `own`.
pop_result ring_pop(ring_t& ring, uint32_t& cursor, uint32_t own, msg_record& out,
                    pop_hooks* hooks = nullptr);

enum class look_back_result {
  none,     // nothing of that index is left in the slot (never written, abandoned, reused)
  record,   // the message of that index is in `out`
  writing,  // a live sender is still writing it: look again once it is done
};

// A receiver whose cursor is past `index` (it joined after that slot was taken) looks at the
// message written there: copies it out and, when its writer counted this receiver already (it
// read the mask after the receiver took its bit), clears `own` from it as if read; *cleared
// tells, for giving back a chunk message's chunk. The look back of the ring model's rejoin.
look_back_result ring_look_back(ring_t& ring, uint32_t index, uint32_t own, msg_record& out,
                                bool* cleared);

// Clears `bit` from slot `index` as if that receiver had read it (a receiver leaving, or one
// that died). True when the bit was cleared from a committed message, which is then in `out`.
bool ring_discard(ring_t& ring, uint32_t index, uint32_t bit, msg_record& out);

// Whether a receiver with bit `own` that has read up to `cursor` finds every message since
// still in its slot with `own` among its readers (a slot still being written counts as such),
// and, when it is a whole ring behind, one of them written in the current epoch. A force push
// drops the receivers that have not read the slot it takes, a whole ring back, then writes its
// message there without them, or nothing when it dropped everybody: a receiver that was
// dropped finds its bit missing, its slot taken, or a full ring of an earlier epoch.
bool ring_holds_unread(const ring_t& ring, uint32_t cursor, uint32_t own);

// Takes the lowest receiver bit that is clear in both the mask and `exclude`; 0 when none.
uint32_t ring_take_bit(ring_t& ring, uint32_t exclude);
void ring_drop_bits(ring_t& ring, uint32_t bits);
// A force push adds 1 << 56 to the epoch word. Returns the epoch it moved to.
uint8_t ring_next_epoch(ring_t& ring);

// Sets the mask to 0 once for a new ring (under the construction lock).
void ring_construct(ring_t& ring);

uint32_t ring_write_index(const ring_t& ring);
// The epoch: the epoch word's top byte.
uint8_t ring_epoch(const ring_t& ring);
uint32_t ring_mask(const ring_t& ring);

}  // namespace ipc
