// Pools of shared chunks for messages longer than one ring slot: a sender copies the message
// into a chunk once and the ring carries only the chunk's id; receivers read it in place.
//
// A message of n bytes takes a chunk of ((n + 7) AND NOT 1023) + 1024 bytes (the smallest
// multiple of 1024 holding n + 8). Each chunk size has its pool: shared memory
// "__CHUNK_INFO__<size>" in the global namespace, 32 x size + 40 bytes:
//   0..31  free-list links (byte i: the chunk after chunk i; 32 ends the list)
//   32     head of the free list (32: none free)     33  initialised flag
//   34     2 bytes of padding                          36  the pool's spin lock
//   40     chunks 0..31, chunk c at 40 + c x size
// A chunk: reader set (4 bytes: the receiver bits that may still hold the message), 4 bytes of
// padding, then the message.
//
// Senders and receivers of other makes share these pools and may leave anything in the padding:
// it is zero where a pool is made here, never written otherwise and never read. What this side
// must know besides is kept where no other make writes:
// - beside each pool, in our own "__CHUNK_NOTE__<size>", per chunk: the process writing it (so a
//   chunk whose sender died before sending it can be given back) and the channel and receiver
//   bits of our receivers that hold its message (so the bits of one that died are cleared for it);
//   and the free list as the last look of ours left it (below);
// - whether another process holds a pool: the platform's holder locks.
//
// A chunk goes back to the free list when its reader set becomes empty: each receiver clears
// its bit when it lets go of the message, a leaving or dropped receiver's bit is cleared for it.
// Only the change that empties the set frees the chunk, so a chunk is never freed while a
// receiver holds it, nor put in the list twice. Others that share a pool may put a chunk back
// at once while its receivers hold it and again when they let go, leaving it listed while held
// (this side takes it out of the list: its last holder puts it back), or listed twice: a second
// release links the chunk to itself or to one before it, and the chunks that came after it are
// on no list. Every look of ours at the list (a send's take, a release, a dump, a sweep) mends
// it under the pool's lock: it walks the list to its end, a bad link or a chunk met again, and
// lists again, from its record of the list the last look left, the chunks such a cut left on
// no list with an empty reader set. It does not list a chunk that a sender of another make may
// have taken and not yet written its reader set into (such a sender takes the head and writes
// the set after the lock): where the record cannot tell such a chunk from one cut off, the
// chunks go back in the order that hands that one out last. A sweep lists again any chunk that
// looks of ours have found loose (no reader, on no list) for kLooseGraceMs: what a peer that
// died left, or a sender that took a chunk and never wrote it. A receiver of another make lets go
// keeping only the bits of the receivers connected when it got the message: our receivers copy
// a message such a receiver shares (channel.cc). Ids and links read from shared memory are
// checked before use.
//
// A sender takes a chunk whenever one is free, whoever the receivers are. A pool that this
// process alone holds would go with it, chunks and all: so at a normal exit a process whose
// chunk messages still wait for a receiver in another process keeps its pools until each of
// those receivers has mapped the pool or let go of the message, for at most kKeepPoolsAtExitMs;
// a pool still waited for then is left in place (shm::handle::keep_for_next_holder), and the
// receiver that maps it next takes it over as it is. A pool left for a receiver that never
// comes is an unheld object of the root until a sweep of those removes it (mirolan-ipc sweep).
//
// The pools and the directory that lists them are named under the machine root, like every
// object of the channel: a process keeps one `chunk_pools` per root (never destroyed), and a
// connection uses the set of the root its ring was resolved under.
//
// Threads: any thread; each set's pool map is guarded by a reader-writer spin lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/ipc/shm/ring.h"

namespace ipc {

class chunk_pools;
// The set of the machine root in force now (made on first use for that root).
chunk_pools& machine_pools();

inline constexpr uint32_t kPoolChunks = 32;
inline constexpr size_t kPoolHeader = 40;
// The longest a process that ends waits for its pools' readers (see above).
inline constexpr uint32_t kKeepPoolsAtExitMs = 500;
// How long looks of ours must have found a chunk loose (no reader, on no list) before a sweep
// lists it again while another process holds its pool (see the free list above).
inline constexpr uint32_t kLooseGraceMs = 2000;

constexpr size_t chunk_size_of(size_t n) { return ((n + 7) & ~size_t(1023)) + 1024; }

struct storage {
  int32_t id = 0;
  void* data = nullptr;  // null: no chunk to be had
};

// Takes a free chunk for a message of n bytes, noted as being written by this process, with
// `readers` (not 0: it marks the chunk held) as its reader set. {0, null} when none is free or
// the pool cannot be had.
storage acquire_storage(chunk_pools& pools, size_t n, uint32_t readers);
// The message bytes of chunk `id` of n's pool; null for a bad id or no pool.
void* find_storage(chunk_pools& pools, int32_t id, size_t n);
// Marks chunk `id` as sent, for `readers`; `remote` are those of them in other processes, whom
// this process waits for at its exit. With no reader left the chunk goes back at once.
void publish_storage(chunk_pools& pools, int32_t id, size_t n, uint32_t readers, uint32_t remote);
// Chunk `id`'s reader set now (a receiver's check before and after it reads); 0 for a bad id or
// no pool.
uint32_t storage_readers(chunk_pools& pools, int32_t id, size_t n);
// A receiver of the channel with `tag` holds chunk `id`'s message: noted, so that a sweep can
// let go of it for the receiver should it die. forget_hold takes the note back.
void note_hold(chunk_pools& pools, int32_t id, size_t n, uint32_t tag, uint32_t own);
void forget_hold(chunk_pools& pools, int32_t id, size_t n, uint32_t tag, uint32_t own);
// A receiver lets go of a received chunk: clears `own`; frees the chunk when the set empties.
void recycle_storage(chunk_pools& pools, int32_t id, size_t n, uint32_t tag, uint32_t own);
// Puts chunk `id` back at once (a sender whose message went nowhere).
void release_storage(chunk_pools& pools, int32_t id, size_t n);
// For a slot being overwritten: clears the bits of the receivers that never read its chunk
// message. Always true.
bool clear_message(chunk_pools& pools, const msg_record& record, uint32_t dropped);

// Gives back chunks whose sender (of this side) died before sending them, and lets go for
// the receivers `bits` of the channel with `tag` (which died) of the chunks they held.
// Returns the chunks freed.
size_t sweep_pools(chunk_pools& pools, uint32_t tag, uint32_t bits);

// Maps the pools that other processes have made and this one has not mapped yet (a
// receiver's step before it reads, so that a chunk message outlives its sender). Cheap when
// no pool was made since the last call.
void map_known_pools(chunk_pools& pools);

// Facts about one pool, for dump: its free list as found, and once mended (a look of ours).
struct pool_facts {
  size_t chunk_size = 0;
  uint32_t free_chunks = 0;   // listed once mended: what senders can take
  uint32_t taken_chunks = 0;  // the others
  uint32_t no_reader = 0;     // chunks whose reader set is empty (listed or loose)
  // The walk from the head as found: chunks met, and how it ended short of the end mark (a
  // chunk met again, a link that names no chunk); -1: it did not.
  uint32_t walked = 0;
  int32_t met_again = -1;
  int32_t bad_link = -1;
};
// The pools this machine has used (up to 256 sizes are remembered), each mended as a look of
// ours mends it.
size_t list_pools(chunk_pools& pools, pool_facts* out, size_t capacity);

}  // namespace ipc
