// Pools of shared chunks for messages longer than one ring slot: a sender copies the message
// into a chunk once and the ring carries only the chunk's id; receivers read it in place.
//
// A message of n bytes takes a chunk of ((n + 7) AND NOT 1023) + 1024 bytes (the smallest
// multiple of 1024 holding n + 8). Each chunk size has its pool: shared memory
// "__CHUNK_INFO__<size>" in the global namespace, 32 x size + 40 bytes:
//   0..31  free-list links (byte i: the chunk after chunk i; 32 ends the list)
//   32     head of the free list (32: none free)     33  initialised flag
//   34     the number of processes that mapped the pool (a sender uses a pool only once a
//          second process holds it: a pool held by its sender alone would vanish with it)
//   36     the pool's spin lock (holder's process id)
//   40     chunks 0..31, chunk c at 40 + c x size
// A chunk: reader set (4 bytes: the receiver bits that may still hold the message), owner word
// (4 bytes: while its sender writes it, 0x80000000 | the sender's process id; once sent, the
// channel's tag, so a sweep can tell whose receiver bits these are), then the message.
//
// A chunk goes back to the free list when its reader set becomes empty: each receiver clears
// its bit when it lets go of the message, a leaving or dropped receiver's bit is cleared for it.
// Only the change that empties the set frees the chunk, so a chunk is never freed while a
// receiver holds it, nor put in the list twice. Ids and links read from shared memory are
// checked before use.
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

constexpr size_t chunk_size_of(size_t n) { return ((n + 7) & ~size_t(1023)) + 1024; }

struct storage {
  int32_t id = 0;
  void* data = nullptr;  // null: no chunk to be had
};

// Takes a free chunk for a message of n bytes, marked as being written by this process, with
// `readers` as its reader set. {0, null} when none is free or the pool cannot be had, or when
// no other process holds the pool yet and `readers_here` (all readers are in this process)
// is false.
storage acquire_storage(chunk_pools& pools, size_t n, uint32_t readers, bool readers_here = false);
// The message bytes of chunk `id` of n's pool; null for a bad id or no pool.
void* find_storage(chunk_pools& pools, int32_t id, size_t n);
// Marks chunk `id` as sent on the channel with `tag`, for `readers`. With no reader left the
// chunk goes back at once.
void publish_storage(chunk_pools& pools, int32_t id, size_t n, uint32_t readers, uint32_t tag);
// Whether `own` is still in chunk `id`'s reader set (a receiver's check before it reads).
bool holds_storage(chunk_pools& pools, int32_t id, size_t n, uint32_t own);
// A receiver lets go of a received chunk: clears `own`; frees the chunk when the set empties.
void recycle_storage(chunk_pools& pools, int32_t id, size_t n, uint32_t own);
// Puts chunk `id` back at once (a sender whose message went nowhere).
void release_storage(chunk_pools& pools, int32_t id, size_t n);
// For a slot being overwritten: clears the bits of the receivers that never read its chunk
// message. Always true.
bool clear_message(chunk_pools& pools, const msg_record& record, uint32_t dropped);

// Gives back chunks whose sender died before sending them, and clears `bits` from the chunks
// sent on the channel with `tag` (receivers that died). Returns the chunks freed.
size_t sweep_pools(chunk_pools& pools, uint32_t tag, uint32_t bits);

// Maps the pools that other processes have made and this one has not mapped yet (a
// receiver's step before it reads, so that a chunk message outlives its sender). Cheap when
// no pool was made since the last call.
void map_known_pools(chunk_pools& pools);

// Whether the pool for messages of n bytes is mapped by a second process (made and mapped by
// this one when needed).
bool pool_shared(chunk_pools& pools, size_t n);

// Facts about one pool, for dump.
struct pool_facts {
  size_t chunk_size = 0;
  uint32_t free_chunks = 0;
  uint32_t taken_chunks = 0;
};
// The pools this machine has used (up to 256 sizes are remembered).
size_t list_pools(chunk_pools& pools, pool_facts* out, size_t capacity);

}  // namespace ipc
