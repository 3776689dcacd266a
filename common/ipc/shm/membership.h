// Who receives on a channel: the receiver places (the bits of the ring's mask), this side's
// notes on which of its processes holds each, joining, being dropped and joining again,
// leaving, and giving back the places of receivers that died. How a message travels is
// channel.cc's; the ring's steps are ring.h's. tests/model/ring.pml models these rules.
//
// Notes: "__RX_NOTE__<channel>", an object of ours beside the ring that no other make writes:
// per receiver bit, the process of ours that holds it and the ring's epoch in which that was
// last known to be so; the bits being given back (not to be taken meanwhile); and the epochs
// that force pushes of ours moved to. A receiver of another make notes nothing, and may take a
// bit that a force push dropped while our note still names the receiver that had it. Every
// force push, of any make, moves the ring's epoch before it drops anyone, and ours clear the
// notes of the bits they drop before they mark their epoch.
//
// So a receiver of ours keeps to its place only while it can tell that the place is its own:
// - before it reads on, and again once it has a message in hand, it checks that neither the
//   epoch nor its note changed; when one did, it confirms its place (bit in the mask, note
//   untouched, and every epoch since the note one of ours, or the ring as a receiver that no
//   force push dropped finds it) and renews its note, or takes itself for dropped;
// - a receiver dropped (its bit gone from the mask, from the message at its cursor or from a
//   chunk it reads, or its place not confirmed) takes the lowest free bit and goes on from the
//   present; its old bit, which another receiver may hold by now, is left as it is (if still
//   its own after all, a force push drops it once it holds the ring up);
// - leaving clears only a bit that is still its own.
// A dead receiver's place is given back while its note is trusted (its epoch still current);
// what holds no live receiver of ours then counts as unknown, never as dead.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/ipc/shm/connection.h"
#include "common/ipc/shm/ring.h"

namespace ipc {

class chunk_pools;

struct owner_table {
  uint64_t notes[32];  // process id | epoch << 32; 0: none
  uint32_t cleaning;
  // Force pushes of ours done (with their drops, which clear the notes of those dropped), and
  // per epoch the count when the last of ours that moved the epoch there was done. The epoch
  // is one byte and comes round again: a step counts as ours for a receiver only when it was
  // done after the receiver last read the count, so a mark left from an earlier round is never
  // taken for a force push of ours.
  uint32_t steps_done;
  uint32_t step_done_at[256];
};

// The process of ours that the note of bit `index` trusts to hold it; 0 when none or unknown.
uint32_t trusted_holder(const ring_t& ring, owner_table& owners, uint32_t index);

// Takes a receiver bit and starts reading at the write index (only messages from now on).
// False when all 32 places are taken.
bool join(conn_record& rec);

// Looks at the slots before the cursor that are still to be looked at (a receiver's step
// before it reads on): notes the fragmented messages under way there and takes this
// receiver's bit out of any (with its chunk), since it never reads them. True once none is
// left.
bool look_back(conn_record& rec);

// A receiver whose pop found it `why` (dropped or lapped, ring.h) starts again from the
// present: it keeps its bit only when nothing says the bit may have gone (lapped, with no force
// push since its note), and otherwise takes a new one, leaving the old bit, which another
// receiver may hold by now, as it is. It never reads on with a bit it may no longer own.
void rejoin(conn_record& rec, pop_result why);

// Whether neither the epoch nor the receiver's note changed since the note was made: nothing
// has dropped it since (a drop of ours clears the note, every force push moves the epoch).
bool place_unchanged(const conn_record& rec);

// A receiver whose place may have changed (!place_unchanged) checks, before it reads on, that
// its place is still its own: true, with its note renewed, when what it finds says no force
// push dropped it; false when it may have been dropped (it must join again).
bool confirm_place(conn_record& rec);

// Gives back this receiver's place, with its marks in unread messages (and their chunks), when
// it is still its own; a place that may be another receiver's by now is left as it is.
void leave(conn_record& rec);

// A sender that may not wait drops `bits` to make room: the epoch moves first, then each
// leaves the mask with its marks everywhere and its note.
void drop_receivers(ring_t& ring, owner_table* owners, chunk_pools& pools, uint32_t tag,
                    uint32_t bits);

// Gives back the places of the receivers of ours whose process is gone, as far as the notes
// are trusted, with their marks and chunks; of a dead receiver whose note no longer counts,
// only the chunks it held. Returns the places given back.
size_t sweep_dead_receivers(ring_t& ring, owner_table* owners, chunk_pools& pools, uint32_t tag);

// The receivers in `mask` that are receivers of ours (of any process), by the trusted notes.
uint32_t bits_of_ours(const conn_record& rec, uint32_t mask);

// The receivers in `mask` that are connections of this process, by the notes.
uint32_t bits_of_this_process(const conn_record& rec, uint32_t mask);

}  // namespace ipc
