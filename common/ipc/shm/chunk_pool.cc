// Chunk pools (see chunk_pool.h).
#include "common/ipc/shm/chunk_pool.h"

#include <algorithm>
#include <atomic>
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
constexpr uint32_t kWritingFlag = 0x80000000u;
constexpr size_t kDirectoryEntries = 256;

struct pool_header {
  uint8_t links[kPoolChunks];
  uint8_t head;
  uint8_t initialised;
  uint16_t holders;  // processes that have mapped the pool (never counted down)
  uint32_t lock;
};
static_assert(sizeof(pool_header) == kPoolHeader);

struct chunk_header {
  uint32_t readers;
  uint32_t owner;
};

std::atomic_ref<uint32_t> word(uint32_t& w) { return std::atomic_ref<uint32_t>(w); }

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

 private:
  uint32_t* table() { return static_cast<uint32_t*>(shm_.get()); }
  bool ready() const { return shm_.valid(); }
  shm::handle shm_;
};

}  // namespace

// The pools this process has mapped under one machine root, by chunk size. Never destroyed:
// buffers that point into chunks may be released by other statics' destructors at exit.
class chunk_pools {
 public:
  explicit chunk_pools(std::string root) : root_(std::move(root)) {}

  // The pool for chunk size s, mapped once per process; null when it cannot be had. `mode`
  // kOpen only joins a pool that some live process holds.
  pool_header* find(size_t s, unsigned mode = shm::kCreateOrOpen) {
    lock_.lock_shared();
    auto it = pools_.find(s);
    pool_header* found = it == pools_.end() ? nullptr : it->second;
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
      auto handle = std::make_unique<shm::handle>(true);
      const std::string name = "__CHUNK_INFO__" + std::to_string(s);
      pool_header* mapped = nullptr;
      if (handle->acquire(name, kPoolChunks * s + kPoolHeader, mode)) {
        mapped = static_cast<pool_header*>(handle->get());
        std::atomic_ref<uint16_t>(mapped->holders).fetch_add(1);
        handles_.push_back(std::move(handle));
        directory_.remember(s);
        it = pools_.emplace(s, mapped).first;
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

 private:
  const std::string root_;
  rw_spin_lock lock_;
  std::map<size_t, pool_header*> pools_;                // guarded by lock_
  std::vector<std::unique_ptr<shm::handle>> handles_;  // guarded by lock_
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
void initialise(pool_header* pool) {
  if (pool->initialised) return;
  bool zero = true;
  for (size_t i = 0; i < 34; ++i) zero = zero && reinterpret_cast<uint8_t*>(pool)[i] == 0;
  if (zero) {
    for (uint8_t i = 0; i < kPoolChunks; ++i) pool->links[i] = uint8_t(i + 1);
    pool->head = 0;
  }
  pool->initialised = 1;
}

// Whether `id` is in the free list; a broken list (bad link, loop) counts as "yes" so that
// nothing is added to it. Lock held.
bool in_free_list(const pool_header* pool, int32_t id) {
  uint8_t at = pool->head;
  for (uint32_t steps = 0; at != kEnd; ++steps) {
    if (at > kEnd || steps > kPoolChunks) return true;
    if (at == id) return true;
    at = pool->links[at];
  }
  return false;
}

void push_free(pool_header* pool, int32_t id) {
  spin_lock lock(&pool->lock);
  lock.lock();
  initialise(pool);
  if (!in_free_list(pool, id)) {
    pool->links[id] = pool->head <= kEnd ? pool->head : kEnd;
    pool->head = uint8_t(id);
  }
  lock.unlock();
}

// Clears `bits` from a chunk's reader set; frees the chunk when this emptied it.
bool clear_bits(pool_header* pool, size_t s, int32_t id, uint32_t bits) {
  chunk_header* chunk = chunk_at(pool, s, id);
  auto readers = word(chunk->readers);
  uint32_t now = readers.load();
  for (unsigned k = 0;; ++k) {
    if ((now & bits) == 0) return false;
    if (readers.compare_exchange_weak(now, now & ~bits)) break;
    spin_backoff(k < 32 ? k : 32);
  }
  if ((now & ~bits) != 0) return false;
  word(chunk->owner).store(0);
  push_free(pool, id);
  return true;
}

pool_header* pool_for_message(chunk_pools& pools, size_t n) { return pools.find(chunk_size_of(n)); }

}  // namespace

chunk_pools& machine_pools() {
  static std::mutex mutex;
  static auto* sets = new std::map<std::string, std::unique_ptr<chunk_pools>>;  // by root
  const std::string root = platform::MachineRootKey();
  std::lock_guard lock(mutex);
  std::unique_ptr<chunk_pools>& set = (*sets)[root];
  if (!set) set = std::make_unique<chunk_pools>(root);
  return *set;
}

storage acquire_storage(chunk_pools& pools, size_t n, uint32_t readers, bool readers_here) {
  const size_t s = chunk_size_of(n);
  pool_header* pool = pools.find(s);
  if (!pool) return {};
  // A pool that only this process holds would vanish with it, and with it a message that a
  // receiver has not mapped yet: until a receiver has mapped the pool, fragments.
  if (!readers_here && std::atomic_ref<uint16_t>(pool->holders).load() < 2) return {};
  spin_lock lock(&pool->lock);
  lock.lock();
  initialise(pool);
  int32_t id = -1;
  const uint8_t head = pool->head;
  if (head < kEnd) {
    const uint8_t next = pool->links[head];
    id = head;
    pool->head = next <= kEnd ? next : kEnd;  // a broken link ends the list
  } else if (head != kEnd) {
    pool->head = kEnd;
  }
  lock.unlock();
  if (id < 0) return {};
  chunk_header* chunk = chunk_at(pool, s, id);
  word(chunk->owner).store(kWritingFlag | platform::GetCurrentProcessId());
  word(chunk->readers).store(readers);
  return {id, reinterpret_cast<uint8_t*>(chunk) + sizeof(chunk_header)};
}

void* find_storage(chunk_pools& pools, int32_t id, size_t n) {
  if (!valid_id(id)) {
    IPC_TRACE(stderr, "[find_storage] id is invalid: id = %ld, size = %zd\n", long(id), ssize_t(n));
    return nullptr;
  }
  pool_header* pool = pool_for_message(pools, n);
  if (!pool) return nullptr;
  return reinterpret_cast<uint8_t*>(chunk_at(pool, chunk_size_of(n), id)) + sizeof(chunk_header);
}

void publish_storage(chunk_pools& pools, int32_t id, size_t n, uint32_t readers, uint32_t tag) {
  pool_header* pool = valid_id(id) ? pool_for_message(pools, n) : nullptr;
  if (!pool) return;
  chunk_header* chunk = chunk_at(pool, chunk_size_of(n), id);
  if (readers == 0) {
    release_storage(pools, id, n);
    return;
  }
  word(chunk->readers).store(readers);
  word(chunk->owner).store(tag & ~kWritingFlag);
}

bool holds_storage(chunk_pools& pools, int32_t id, size_t n, uint32_t own) {
  pool_header* pool = valid_id(id) ? pool_for_message(pools, n) : nullptr;
  return pool && (word(chunk_at(pool, chunk_size_of(n), id)->readers).load() & own) != 0;
}

void recycle_storage(chunk_pools& pools, int32_t id, size_t n, uint32_t own) {
  if (!valid_id(id)) {
    IPC_TRACE(stderr, "[recycle_storage] id is invalid: id = %ld, size = %zd\n", long(id),
              ssize_t(n));
    return;
  }
  pool_header* pool = pool_for_message(pools, n);
  if (pool) clear_bits(pool, chunk_size_of(n), id, own);
}

void release_storage(chunk_pools& pools, int32_t id, size_t n) {
  if (!valid_id(id)) {
    IPC_TRACE(stderr, "[release_storage] id is invalid: id = %ld, size = %zd\n", long(id),
              ssize_t(n));
    return;
  }
  pool_header* pool = pool_for_message(pools, n);
  if (!pool) return;
  chunk_header* chunk = chunk_at(pool, chunk_size_of(n), id);
  word(chunk->readers).store(0);
  word(chunk->owner).store(0);
  push_free(pool, id);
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
  if (pool_header* pool = pool_for_message(pools, size_t(r)))
    clear_bits(pool, chunk_size_of(size_t(r)), id, dropped);
  return true;
}

void map_known_pools(chunk_pools& pools) { pools.map_known(); }

bool pool_shared(chunk_pools& pools, size_t n) {
  pool_header* pool = pools.find(chunk_size_of(n));
  return pool && std::atomic_ref<uint16_t>(pool->holders).load() >= 2;
}

size_t sweep_pools(chunk_pools& pools, uint32_t tag, uint32_t bits) {
  size_t sizes[kDirectoryEntries];
  const size_t count = pools.directory().sizes(sizes, kDirectoryEntries);
  size_t freed = 0;
  for (size_t i = 0; i < count; ++i) {
    pool_header* pool = pools.find(sizes[i]);
    if (!pool) continue;
    for (int32_t id = 0; id < int32_t(kPoolChunks); ++id) {
      chunk_header* chunk = chunk_at(pool, sizes[i], id);
      const uint32_t owner = word(chunk->owner).load();
      if (owner & kWritingFlag) {
        const uint32_t pid = owner & ~kWritingFlag;
        if (pid != 0 && !platform::ProcessExists(pid)) {
          uint32_t expected = owner;
          if (word(chunk->owner).compare_exchange_strong(expected, 0)) {
            word(chunk->readers).store(0);
            push_free(pool, id);
            ++freed;
          }
        }
      } else if (owner == (tag & ~kWritingFlag) && owner != 0 && bits != 0) {
        if (clear_bits(pool, sizes[i], id, bits)) ++freed;
      }
    }
  }
  return freed;
}

size_t list_pools(chunk_pools& pools, pool_facts* out, size_t capacity) {
  size_t sizes[kDirectoryEntries];
  const size_t count = pools.directory().sizes(sizes, kDirectoryEntries);
  size_t n = 0;
  for (size_t i = 0; i < count && n < capacity; ++i) {
    pool_header* pool = pools.find(sizes[i]);
    if (!pool) continue;
    spin_lock lock(&pool->lock);
    lock.lock();
    initialise(pool);
    uint32_t free_chunks = 0;
    for (uint8_t at = pool->head; at < kEnd && free_chunks <= kPoolChunks; at = pool->links[at])
      ++free_chunks;
    lock.unlock();
    out[n++] = {sizes[i], free_chunks, kPoolChunks - std::min(free_chunks, kPoolChunks)};
  }
  return n;
}

}  // namespace ipc
