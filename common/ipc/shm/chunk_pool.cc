// Chunk pools (see chunk_pool.h).
#include "common/ipc/shm/chunk_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/ipc/shm/shm.h"
#include "common/ipc/shm/sync.h"
#include "common/ipc/shm/trace.h"
#include "platform/kernel/kernel.h"
#include "platform/machine/machine_root.h"
#include "platform/process/process_list.h"

namespace ipc {
namespace {

constexpr uint8_t kEnd = kPoolChunks;
constexpr size_t kDirectoryEntries = 256;

struct pool_header {
  uint8_t links[kPoolChunks];
  uint8_t head;
  uint8_t initialised;
  uint8_t padding[2];  // never read or written: other makes may leave anything here
  uint32_t lock;
};
static_assert(sizeof(pool_header) == kPoolHeader);

struct chunk_header {
  uint32_t readers;
  uint8_t padding[4];  // never read or written, as the pool's
};

// This side's notes on one chunk, in the pool's note object (no other make writes there).
struct chunk_note {
  uint32_t writer;       // process of ours writing the chunk; 0 once sent, or free
  uint32_t loose_since;  // when a look of ours first found it loose (see below); 0: not loose
  uint64_t hold;         // channel tag << 32 | the bits of our receivers that hold the message
};
static_assert(sizeof(chunk_note) == 16);

// The free list as the last look of ours left it (every change of ours to the list is made
// under the pool's lock after a look), so that the next look can tell which chunks a second
// release cut off the list from those a sender took since.
struct list_note {
  uint8_t order[kPoolChunks];  // the list from its head
  uint32_t count;
  uint32_t held;  // the chunks whose reader set was not empty
};

// The pool's note object, "__CHUNK_NOTE__<size>". Written under the pool's lock, except a
// chunk's writer and hold, which are changed by atomic operations.
struct pool_notes {
  chunk_note chunks[kPoolChunks];
  list_note list;
};

constexpr uint32_t hold_tag(uint64_t hold) { return uint32_t(hold >> 32); }
constexpr uint32_t hold_bits(uint64_t hold) { return uint32_t(hold); }

// One pool as this process maps it.
struct pool_entry {
  size_t size = 0;
  shm::handle pool_shm{true};
  shm::handle note_shm{true};
  pool_header* pool = nullptr;
  pool_notes* notes = nullptr;  // null when the note object could not be had
  // Per chunk, the readers in other processes of the message this process sent in it last.
  std::atomic<uint32_t> remote[kPoolChunks] = {};
};

std::atomic_ref<uint32_t> word(uint32_t& w) { return std::atomic_ref<uint32_t>(w); }
std::atomic_ref<uint64_t> word64(uint64_t& w) { return std::atomic_ref<uint64_t>(w); }

// The sizes of the pools in use on this machine, so that receivers, a sweep or a dump can find
// them: a generation word, then up to 256 sizes.
class pool_directory {
 public:
  // Made with its set, so it is named under the set's root.
  pool_directory() {
    shm_.acquire("__CHUNK_DIR__", (kDirectoryEntries + 1) * sizeof(uint32_t), true,
                 shm::kCreateOrOpen);
  }
  void remember(size_t size) {
    if (!ready()) return;
    uint32_t* entries = table() + 1;
    for (size_t i = 0; i < kDirectoryEntries; ++i) {
      uint32_t expected = 0;
      if (word(entries[i]).compare_exchange_strong(expected, uint32_t(size))) {
        word(table()[0]).fetch_add(1);
        return;
      }
      if (expected == uint32_t(size)) return;
    }
  }
  size_t sizes(size_t* out, size_t capacity) {
    if (!ready()) return 0;
    uint32_t* entries = table() + 1;
    size_t n = 0;
    for (size_t i = 0; i < kDirectoryEntries && n < capacity; ++i) {
      const uint32_t size = word(entries[i]).load();
      if (size != 0 && size % 1024 == 0) out[n++] = size;
    }
    return n;
  }
  uint32_t generation() { return ready() ? word(table()[0]).load() : 0; }
  // Lets the directory outlive this process, should it be its last holder.
  void keep_for_next_holder() {
    if (ready()) shm_.keep_for_next_holder();
  }

 private:
  uint32_t* table() { return static_cast<uint32_t*>(shm_.get()); }
  bool ready() const { return shm_.valid(); }
  shm::handle shm_;
};

// Makes sure the process's exit step for its pools (keep_pools_for_readers) runs: called once
// a pool is mapped.
void arm_exit_step();

}  // namespace

// The pools this process has mapped under one machine root, by chunk size. Never destroyed:
// buffers that point into chunks may be released by other statics' destructors at exit.
class chunk_pools {
 public:
  explicit chunk_pools(std::string root) : root_(std::move(root)) {}

  // The pool for chunk size s, mapped once per process; null when it cannot be had. `mode`
  // kOpen only joins a pool that some live process holds.
  pool_entry* find(size_t s, unsigned mode = shm::kCreateOrOpen) {
    lock_.lock_shared();
    auto it = pools_.find(s);
    pool_entry* found = it == pools_.end() ? nullptr : it->second;
    const bool known = it != pools_.end();
    lock_.unlock_shared();
    if (known) return found;
    lock_.lock();
    it = pools_.find(s);
    // A pool is named under the root in force when it is mapped: a connection that outlived a
    // change of root gets none (its long messages go in fragments) rather than another root's.
    if (it == pools_.end() && platform::MachineRootKey() != root_) {
      lock_.unlock();
      return nullptr;
    }
    if (it == pools_.end()) {
      auto entry = std::make_unique<pool_entry>();
      entry->size = s;
      const std::string size = std::to_string(s);
      if (entry->pool_shm.acquire("__CHUNK_INFO__" + size, kPoolChunks * s + kPoolHeader, mode)) {
        entry->pool = static_cast<pool_header*>(entry->pool_shm.get());
        if (entry->note_shm.acquire("__CHUNK_NOTE__" + size, sizeof(pool_notes),
                                    shm::kCreateOrOpen))
          entry->notes = static_cast<pool_notes*>(entry->note_shm.get());
        directory_.remember(s);
        it = pools_.emplace(s, entry.get()).first;
        entries_.push_back(std::move(entry));
        arm_exit_step();
      } else if (mode != shm::kOpen) {
        IPC_TRACE(stderr, "[chunk_storages] chunk_shm.id_info_.acquire failed: chunk_size = %zd\n",
                  ssize_t(s));
        // Remembered as such: long messages of this size then go in fragments.
        it = pools_.emplace(s, nullptr).first;
      }
    }
    found = it == pools_.end() ? nullptr : it->second;
    lock_.unlock();
    return found;
  }
  pool_directory& directory() { return directory_; }
  // Maps every pool in the directory that this process has not mapped yet, once per change of
  // the directory.
  void map_known() {
    const uint32_t generation = directory_.generation();
    if (generation == seen_.load(std::memory_order_relaxed)) return;
    size_t sizes[kDirectoryEntries];
    const size_t n = directory_.sizes(sizes, kDirectoryEntries);
    for (size_t i = 0; i < n; ++i) find(sizes[i], shm::kOpen);
    seen_.store(generation, std::memory_order_relaxed);
  }
  // The pools mapped so far.
  std::vector<pool_entry*> mapped() {
    lock_.lock_shared();
    std::vector<pool_entry*> out;
    for (const auto& entry : entries_) out.push_back(entry.get());
    lock_.unlock_shared();
    return out;
  }

 private:
  const std::string root_;
  rw_spin_lock lock_;
  std::map<size_t, pool_entry*> pools_;                 // guarded by lock_
  std::vector<std::unique_ptr<pool_entry>> entries_;  // guarded by lock_
  pool_directory directory_;
  std::atomic<uint32_t> seen_{0xFFFFFFFFu};
};

namespace {

chunk_header* chunk_at(pool_header* pool, size_t s, int32_t id) {
  return reinterpret_cast<chunk_header*>(reinterpret_cast<uint8_t*>(pool) + kPoolHeader +
                                         size_t(id) * s);
}

bool valid_id(int32_t id) { return id >= 0 && id < int32_t(kPoolChunks); }

// Links every chunk of a new (all-zero) pool: 0 -> 1 -> ... -> 31 -> end. Lock held.
// A new pool's notes start afresh too: notes kept from an earlier pool of that name (see
// keep_pools_for_readers) say nothing of this one.
void initialise(pool_entry& entry) {
  pool_header* pool = entry.pool;
  if (pool->initialised) return;
  bool zero = true;
  for (size_t i = 0; i < offsetof(pool_header, padding); ++i)
    zero = zero && reinterpret_cast<uint8_t*>(pool)[i] == 0;
  if (zero) {
    for (uint8_t i = 0; i < kPoolChunks; ++i) pool->links[i] = uint8_t(i + 1);
    pool->head = 0;
    if (entry.notes) {
      entry.notes->list = list_note{};
      for (chunk_note& note : entry.notes->chunks) note.loose_since = 0;
    }
  }
  pool->initialised = 1;
}

// The free list from its head, as far as it goes: to its end, to a bad link, or to a chunk met
// before (a chunk put back twice links to itself or to a chunk before it).
struct list_walk {
  uint8_t order[kPoolChunks];
  uint32_t count = 0;
  uint32_t met = 0;         // the chunks in order
  int32_t loop_from = -1;   // where in order the chunk met twice is: the loop starts there
  uint8_t bad_link = kEnd;  // the link that is no chunk (and not the end), when the walk met one
  bool cut() const { return loop_from >= 0 || bad_link != kEnd; }
};

list_walk walk_free_list(const pool_header* pool) {
  list_walk walk;
  for (uint8_t at = pool->head; at != kEnd; at = pool->links[at]) {
    if (at > kEnd) {
      walk.bad_link = at;
      break;
    }
    if (walk.met & (1u << at)) {
      for (uint32_t i = 0; i < walk.count; ++i)
        if (walk.order[i] == at) walk.loop_from = int32_t(i);
      break;
    }
    walk.met |= 1u << at;
    walk.order[walk.count++] = at;
  }
  return walk;
}

uint32_t readers_of(pool_entry& entry, uint8_t id) {
  return word(chunk_at(entry.pool, entry.size, id)->readers).load();
}

uint32_t now_stamp() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      Clock::now().time_since_epoch());
  return uint32_t(ms.count()) | 1;  // never 0, which stands for "not loose"
}

// Notes the list as it is now (whole: this side has just written it) for the next look.
// Lock held.
void remember_list(pool_entry& entry) {
  if (!entry.notes) return;
  const list_walk walk = walk_free_list(entry.pool);
  list_note& list = entry.notes->list;
  std::memcpy(list.order, walk.order, walk.count);
  list.count = walk.count;
  list.held = 0;
  const uint32_t now = now_stamp();
  for (uint8_t id = 0; id < kPoolChunks; ++id) {
    uint32_t& since = entry.notes->chunks[id].loose_since;
    if (readers_of(entry, id) != 0) {
      list.held |= 1u << id;
      since = 0;
    } else if (walk.met & (1u << id)) {
      since = 0;
    } else if (since == 0) {
      since = now;
    }
  }
}

// Makes the free list what may be handed out, and returns its chunks as a set. Lock held; at
// most a few passes over 32 chunks, whatever the pool holds.
//
// A chunk is listed when its reader set is empty. Whoever else shares the pool may put a chunk
// back while its receivers still hold it (it leaves the list here; its last holder puts it back)
// or put it back twice, which links it to itself or to a chunk before it: the list then loops,
// and the chunks that came after it are on no list. A chunk with no reader that is on no list
// is "loose": cut off so, or taken by a sender of another make that has not written its
// reader set yet (it takes the head under the lock and writes the set after), or let go by a
// receiver of another make that has not put it back yet. Only the first may be listed again:
// - with the list found whole, no chunk was cut off since the last look (a cut leaves a loop,
//   which no step of another make undoes): loose chunks stay as they are;
// - with the list found cut, the chunks of the last look's list that are loose now were either
//   taken (a sender takes from the head, so those come first in that list) or cut off (those
//   come last). When a chunk of that list is still on the list, those after it were cut off.
//   When none is, the split cannot be told: they are all listed again, those that came last in
//   that list first, and the chunks the last look found held and that are loose now after
//   them, so that a chunk a sender may still be writing is handed out last, and by then its
//   reader set says it is taken (a listed chunk with readers leaves the list);
// - `stale` (a sweep): loose chunks that looks of ours have found loose for kLooseGraceMs
//   (what a peer that died let go of, or took and never wrote) are listed again at the end.
// The chunks met before the loop keep their order, those in the loop come after the ones
// listed again. Each link is written only when it changes.
// What a mend found and did, for a sweep's count and a dump.
struct mend_report {
  list_walk found;        // the list as the mend found it
  uint32_t no_reader = 0; // the chunks whose reader set was empty
  uint32_t relisted = 0;  // loose chunks it listed again
};

uint32_t mend_free_list(pool_entry& entry, bool stale, mend_report* report = nullptr) {
  pool_header* pool = entry.pool;
  const list_walk walk = walk_free_list(pool);
  uint32_t empty = 0;
  for (uint8_t id = 0; id < kPoolChunks; ++id)
    if (readers_of(entry, id) == 0) empty |= 1u << id;
  const uint32_t loose = empty & ~walk.met;
  uint8_t order[kPoolChunks];
  uint32_t count = 0, listed = 0;
  auto add = [&](uint8_t id, uint32_t allowed) {
    const uint32_t bit = 1u << id;
    if ((allowed & bit) && !(listed & bit)) {
      order[count++] = id;
      listed |= bit;
    }
  };
  const uint32_t loop_from = walk.loop_from >= 0 ? uint32_t(walk.loop_from) : walk.count;
  for (uint32_t i = 0; i < loop_from; ++i) add(walk.order[i], empty);
  if (walk.cut() && entry.notes) {
    const list_note& last = entry.notes->list;
    const uint32_t last_count = std::min<uint32_t>(last.count, kPoolChunks);
    uint32_t first_met = last_count;
    for (uint32_t i = 0; i < last_count && first_met == last_count; ++i)
      if (last.order[i] < kEnd && (walk.met & (1u << last.order[i]))) first_met = i;
    if (first_met < last_count) {
      for (uint32_t i = first_met + 1; i < last_count; ++i)
        if (last.order[i] < kEnd) add(last.order[i], loose);
    } else {
      for (uint32_t i = last_count; i-- > 0;)
        if (last.order[i] < kEnd) add(last.order[i], loose);
    }
    for (uint8_t id = 0; id < kPoolChunks; ++id)
      if (last.held & (1u << id)) add(id, loose);
  }
  for (uint32_t i = loop_from; i < walk.count; ++i) add(walk.order[i], empty);
  if (stale && entry.notes) {
    const uint32_t now = now_stamp();
    for (uint8_t id = 0; id < kPoolChunks; ++id) {
      const uint32_t since = entry.notes->chunks[id].loose_since;
      if (since != 0 && now - since >= kLooseGraceMs) add(id, loose);
    }
  }
  auto set = [](uint8_t& byte, uint8_t value) {
    if (byte != value) byte = value;
  };
  set(pool->head, count ? order[0] : kEnd);
  for (uint32_t i = 0; i < count; ++i) set(pool->links[order[i]], i + 1 < count ? order[i + 1] : kEnd);
  remember_list(entry);
  if (report) *report = {walk, empty, listed & loose};
  return listed;
}

// Puts a chunk (reader set 0) back in the free list, unless it is listed already; its notes are
// cleared first: the next taker starts afresh.
void push_free(pool_entry& entry, int32_t id) {
  if (entry.notes) {
    word(entry.notes->chunks[id].writer).store(0);
    word64(entry.notes->chunks[id].hold).store(0);
  }
  entry.remote[id].store(0);
  spin_lock lock(&entry.pool->lock);
  lock.lock();
  initialise(entry);
  if (!(mend_free_list(entry, false) & (1u << id))) {
    entry.pool->links[id] = entry.pool->head;
    entry.pool->head = uint8_t(id);
    remember_list(entry);
  }
  lock.unlock();
}

// Clears `bits` from a chunk's reader set; frees the chunk when this emptied it.
bool clear_bits(pool_entry& entry, int32_t id, uint32_t bits) {
  auto readers = word(chunk_at(entry.pool, entry.size, id)->readers);
  uint32_t now = readers.load();
  for (unsigned k = 0;; ++k) {
    if ((now & bits) == 0) return false;
    if (readers.compare_exchange_weak(now, now & ~bits)) break;
    spin_backoff(k < 32 ? k : 32);
  }
  if ((now & ~bits) != 0) return false;
  push_free(entry, id);
  return true;
}

// Takes `bits` out of a chunk's hold note when it names the channel `tag`; returns the bits
// that were there.
uint32_t drop_hold(pool_entry& entry, int32_t id, uint32_t tag, uint32_t bits) {
  if (!entry.notes) return 0;
  auto hold = word64(entry.notes->chunks[id].hold);
  uint64_t now = hold.load();
  for (;;) {
    const uint32_t held = hold_tag(now) == tag ? hold_bits(now) & bits : 0;
    if (held == 0) return 0;
    if (hold.compare_exchange_weak(now, now & ~uint64_t(held))) return held;
  }
}

pool_entry* pool_for_message(chunk_pools& pools, size_t n) {
  pool_entry* entry = pools.find(chunk_size_of(n));
  return entry && entry->pool ? entry : nullptr;
}

// At a normal exit, waits until every message this process sent in a chunk is read or let go
// by its readers in other processes, or another process holds its pool (which then outlives
// this one), for at most kKeepPoolsAtExitMs in all; a pool still waited for then is left in
// place for its readers. The directory of pools stays too while a pool it lists outlives this
// process, so that whoever comes next (a receiver, a dump, a sweep) finds the pool.
void keep_pools_for_readers();

// Made when the first pool is mapped: its destructor runs at exit before the kernel objects'
// own exit step (made earlier, on the first object), while the pools are still named.
struct exit_keeper {
  ~exit_keeper() { keep_pools_for_readers(); }
};

void arm_exit_step() { static exit_keeper keeper; }

std::mutex& sets_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::map<std::string, std::unique_ptr<chunk_pools>>& sets() {
  static auto* by_root = new std::map<std::string, std::unique_ptr<chunk_pools>>;
  return *by_root;
}

bool awaited(pool_entry& entry) {
  for (uint32_t id = 0; id < kPoolChunks; ++id) {
    const uint32_t remote = entry.remote[id].load();
    if (remote && (word(chunk_at(entry.pool, entry.size, int32_t(id))->readers).load() & remote))
      return true;
  }
  return false;
}

void keep_pools_for_readers() {
  std::vector<std::pair<chunk_pools*, pool_entry*>> entries;
  {
    std::lock_guard lock(sets_mutex());
    for (auto& [root, set] : sets())
      for (pool_entry* entry : set->mapped())
        if (entry->pool) entries.emplace_back(set.get(), entry);
  }
  auto waited_for = [](const std::pair<chunk_pools*, pool_entry*>& held) {
    return awaited(*held.second) && !held.second->pool_shm.held_elsewhere();
  };
  const auto until = Clock::now() + std::chrono::milliseconds(kKeepPoolsAtExitMs);
  bool kept = false;
  for (unsigned k = 0; std::any_of(entries.begin(), entries.end(), waited_for);
       k = std::min(k + 1, 32u)) {
    if (Clock::now() >= until) {
      // Still unread: the pool stays for its readers, who take it over when they map it.
      for (const auto& held : entries)
        if (waited_for(held)) held.second->pool_shm.keep_for_next_holder();
      kept = true;
      break;
    }
    spin_backoff(k);
  }
  // A pool that outlives this process keeps its notes (the record of its free list, the chunks
  // being written) and stays listed.
  for (const auto& [set, entry] : entries) {
    if (!kept && !entry->pool_shm.held_elsewhere()) continue;
    entry->note_shm.keep_for_next_holder();
    set->directory().keep_for_next_holder();
  }
}

}  // namespace

chunk_pools& machine_pools() {
  const std::string root = platform::MachineRootKey();
  std::lock_guard lock(sets_mutex());
  std::unique_ptr<chunk_pools>& set = sets()[root];
  if (!set) set = std::make_unique<chunk_pools>(root);
  return *set;
}

storage acquire_storage(chunk_pools& pools, size_t n, uint32_t readers) {
  pool_entry* entry = pool_for_message(pools, n);
  if (!entry) return {};
  pool_header* pool = entry->pool;
  spin_lock lock(&pool->lock);
  lock.lock();
  initialise(*entry);
  int32_t id = -1;
  if (mend_free_list(*entry, false) != 0) {
    id = pool->head;
    pool->head = pool->links[id];
    // Held before the lock goes, so that no taker of ours hands it out again whatever the list
    // says later; and noted, so that no sweep finds it out of the list unowned.
    word(chunk_at(pool, entry->size, id)->readers).store(readers);
    if (entry->notes) {
      word64(entry->notes->chunks[id].hold).store(0);
      word(entry->notes->chunks[id].writer).store(platform::GetCurrentProcessId());
    }
    remember_list(*entry);
  }
  lock.unlock();
  if (id < 0) return {};
  entry->remote[id].store(0);
  return {id, reinterpret_cast<uint8_t*>(chunk_at(pool, entry->size, id)) + sizeof(chunk_header)};
}

void* find_storage(chunk_pools& pools, int32_t id, size_t n) {
  if (!valid_id(id)) {
    IPC_TRACE(stderr, "[find_storage] id is invalid: id = %ld, size = %zd\n", long(id), ssize_t(n));
    return nullptr;
  }
  pool_entry* entry = pool_for_message(pools, n);
  if (!entry) return nullptr;
  return reinterpret_cast<uint8_t*>(chunk_at(entry->pool, entry->size, id)) + sizeof(chunk_header);
}

void publish_storage(chunk_pools& pools, int32_t id, size_t n, uint32_t readers, uint32_t remote) {
  pool_entry* entry = valid_id(id) ? pool_for_message(pools, n) : nullptr;
  if (!entry) return;
  if (readers == 0) {
    release_storage(pools, id, n);
    return;
  }
  word(chunk_at(entry->pool, entry->size, id)->readers).store(readers);
  if (entry->notes) word(entry->notes->chunks[id].writer).store(0);
  if (remote & readers) entry->remote[id].store(remote & readers);
}

uint32_t storage_readers(chunk_pools& pools, int32_t id, size_t n) {
  pool_entry* entry = valid_id(id) ? pool_for_message(pools, n) : nullptr;
  return entry ? word(chunk_at(entry->pool, entry->size, id)->readers).load() : 0;
}

void note_hold(chunk_pools& pools, int32_t id, size_t n, uint32_t tag, uint32_t own) {
  pool_entry* entry = valid_id(id) ? pool_for_message(pools, n) : nullptr;
  if (!entry || !entry->notes) return;
  auto hold = word64(entry->notes->chunks[id].hold);
  uint64_t now = hold.load();
  for (;;) {
    // Bits noted for another channel are stale: a message is on one channel only, and the
    // chunk was given back and taken again under them (by a sender of another make).
    const uint64_t want = hold_tag(now) == tag ? now | own : (uint64_t(tag) << 32) | own;
    if (hold.compare_exchange_weak(now, want)) return;
  }
}

void forget_hold(chunk_pools& pools, int32_t id, size_t n, uint32_t tag, uint32_t own) {
  pool_entry* entry = valid_id(id) ? pool_for_message(pools, n) : nullptr;
  if (entry) drop_hold(*entry, id, tag, own);
}

void recycle_storage(chunk_pools& pools, int32_t id, size_t n, uint32_t tag, uint32_t own) {
  if (!valid_id(id)) {
    IPC_TRACE(stderr, "[recycle_storage] id is invalid: id = %ld, size = %zd\n", long(id),
              ssize_t(n));
    return;
  }
  pool_entry* entry = pool_for_message(pools, n);
  if (!entry) return;
  // The reader set first: a note left alone (this receiver dying in between) names a bit that
  // a sweep clears before anyone may take it again, never a bit the set lost unnoted.
  clear_bits(*entry, id, own);
  drop_hold(*entry, id, tag, own);
}

void release_storage(chunk_pools& pools, int32_t id, size_t n) {
  if (!valid_id(id)) {
    IPC_TRACE(stderr, "[release_storage] id is invalid: id = %ld, size = %zd\n", long(id),
              ssize_t(n));
    return;
  }
  pool_entry* entry = pool_for_message(pools, n);
  if (!entry) return;
  word(chunk_at(entry->pool, entry->size, id)->readers).store(0);
  push_free(*entry, id);
}

bool clear_message(chunk_pools& pools, const msg_record& record, uint32_t dropped) {
  if (!record.chunk || dropped == 0) return true;
  const int64_t r = int64_t(record.remain) + int64_t(kSlotPayload);
  if (r <= 0 || r > int64_t(INT32_MAX)) {
    IPC_TRACE(stderr, "[clear_message] invalid msg size: %d\n", int(r));
    return true;
  }
  int32_t id = 0;
  std::memcpy(&id, record.payload, sizeof(id));
  if (!valid_id(id)) return true;
  if (pool_entry* entry = pool_for_message(pools, size_t(r))) clear_bits(*entry, id, dropped);
  return true;
}

void map_known_pools(chunk_pools& pools) { pools.map_known(); }

size_t sweep_pools(chunk_pools& pools, uint32_t tag, uint32_t bits) {
  size_t sizes[kDirectoryEntries];
  const size_t count = pools.directory().sizes(sizes, kDirectoryEntries);
  size_t freed = 0;
  for (size_t i = 0; i < count; ++i) {
    pool_entry* entry = pools.find(sizes[i]);
    if (!entry || !entry->pool || !entry->notes) continue;
    for (int32_t id = 0; id < int32_t(kPoolChunks); ++id) {
      uint32_t writer = word(entry->notes->chunks[id].writer).load();
      if (writer != 0 && !platform::ProcessRuns(writer) &&
          word(entry->notes->chunks[id].writer).compare_exchange_strong(writer, 0)) {
        word(chunk_at(entry->pool, entry->size, id)->readers).store(0);
        push_free(*entry, id);
        ++freed;
        continue;
      }
      const uint32_t held = bits ? drop_hold(*entry, id, tag, bits) : 0;
      if (held && clear_bits(*entry, id, held)) ++freed;
    }
    spin_lock lock(&entry->pool->lock);
    lock.lock();
    initialise(*entry);
    mend_report mended;
    mend_free_list(*entry, true, &mended);
    lock.unlock();
    freed += size_t(__builtin_popcount(mended.relisted));
  }
  return freed;
}

size_t list_pools(chunk_pools& pools, pool_facts* out, size_t capacity) {
  size_t sizes[kDirectoryEntries];
  const size_t count = pools.directory().sizes(sizes, kDirectoryEntries);
  size_t n = 0;
  for (size_t i = 0; i < count && n < capacity; ++i) {
    pool_entry* entry = pools.find(sizes[i]);
    if (!entry || !entry->pool) continue;
    spin_lock lock(&entry->pool->lock);
    lock.lock();
    initialise(*entry);
    mend_report mended;
    const uint32_t listed = mend_free_list(*entry, false, &mended);
    lock.unlock();
    pool_facts& facts = out[n++];
    facts.chunk_size = sizes[i];
    facts.free_chunks = uint32_t(__builtin_popcount(listed));
    facts.taken_chunks = kPoolChunks - facts.free_chunks;
    facts.no_reader = uint32_t(__builtin_popcount(mended.no_reader));
    facts.walked = mended.found.count;
    facts.met_again = mended.found.loop_from >= 0
                          ? int32_t(mended.found.order[mended.found.loop_from])
                          : -1;
    facts.bad_link = mended.found.bad_link != kEnd ? int32_t(mended.found.bad_link) : -1;
  }
  return n;
}

}  // namespace ipc
