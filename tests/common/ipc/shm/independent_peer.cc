/*
 * Implements a test peer that speaks the channel's shared layout directly: a ring of 256 slots of
 * 96 bytes, each with a read-state word naming the receiver bits that still have to read it, plus
 * one pool of 32 chunks per chunk size for longer messages. Send picks a chunk from TakeChunk or
 * splits the message into fragments, then hands each record to WriteSlot. WriteSlot retries Push
 * until the timeout, then calls ForcePush, which drops receivers that have not read the oldest
 * slot. Recv takes slots through Pop at cursor_, rebuilds fragments in partial_ by message id,
 * reads chunks and releases them through Recycle. It joins again under a new bit whenever it finds
 * itself dropped.
 */
#include "tests/common/ipc/shm/independent_peer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/kernel/kernel.h"

namespace peer_test {
namespace {

// The ring.
constexpr size_t kRingBytes = 0x6100;
// Ring header: the receiver mask, the construction spin lock and the constructed flag; the write
// index and the 64-bit epoch word sit 64 bytes apart, and slots start at 0xC0.
constexpr size_t kMask = 0x00, kConstructLock = 0x04, kConstructed = 0x08;
constexpr size_t kWriteIndex = 0x40, kEpoch = 0x80, kSlots = 0xC0;
constexpr uint32_t kSlotCount = 256;
// 0xC0 + 256 * 96 = 0x60C0 bytes, within kRingBytes.
constexpr size_t kSlotBytes = 96;
// A slot: the 80-byte record, then its read state and commit word.
constexpr size_t kConn = 0, kMsgId = 4, kRemain = 8, kChunkFlag = 12, kSlotPad = 13;
// The commit word is ~w once index w is written, and w + 256 once every receiver has read it,
// which lets the writer of index w + 256 in.
constexpr size_t kPayload = 16, kRecordBytes = 80, kReadState = 80, kCommit = 88;
constexpr size_t kPayloadBytes = 64;
// Read state: the top byte is the epoch a writer stamped, bits 32-55 are a counter bumped by each
// write and read, and the low 32 bits are the receivers still to read.
constexpr uint64_t kEpochByte = 0xFF00000000000000ull;
constexpr uint64_t kCounter = 0x00FFFFFF00000000ull;
// A pool and its chunks.
constexpr uint32_t kChunks = 32;
// Pool header: bytes 0-31 are each chunk's next link, 32 is the free-list head (32 or more means
// empty), 33 the initialised flag, 36-39 the spin lock; chunk id starts at 40 + id * chunk size.
constexpr size_t kHead = 32, kInitialised = 33, kPoolPad = 34, kPoolLock = 36, kPoolHeader = 40;
// A chunk holds its 32-bit reader set, then padding, then the message bytes from offset 8.
constexpr size_t kChunkPad = 4, kChunkData = 8;

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

template <typename T>
std::atomic_ref<T> At(uint8_t* base, size_t offset) {
  // Atomic operations act on the mapped bytes themselves, so every peer mapping the same name sees
  // them.
  return std::atomic_ref<T>(*reinterpret_cast<T*>(base + offset));
}

// Smallest multiple of 1024 holding the 8-byte chunk header plus n bytes: n = 1016 gives 1023 &
// ~1023 = 0, so 1024; n = 1017 gives 2048.
size_t ChunkSize(size_t n) { return ((n + 7) & ~size_t(1023)) + 1024; }

// Below 4 it returns at once, up to 31 it yields, and from 32 on it sleeps 1 ms; callers cap k at
// 32.
void Backoff(unsigned k) {
  if (k < 4) return;
  if (k < 32) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The pool's spin lock: exchange 1 until the old value was 0.
void Lock(uint8_t* pool) {
  for (unsigned k = 0; At<uint32_t>(pool, kPoolLock).exchange(1) != 0; k = std::min(k + 1, 32u))
    Backoff(k);
}
void Unlock(uint8_t* pool) { At<uint32_t>(pool, kPoolLock).store(0); }

uint8_t* Slot(uint8_t* ring, uint32_t index) {
  // Indexes wrap every 256: index 257 uses slot 1, at 0xC0 + 96.
  return ring + kSlots + size_t(index % kSlotCount) * kSlotBytes;
}

}  // namespace

Mapping::Mapping(const std::string& name, size_t size) {
  // data_ stays null when creating or mapping fails, and callers test it through data().
  handle_ = platform::CreateFileMappingW(size, Wide("Global\\__IPC_SHM__" + name));
  if (handle_) data_ = static_cast<uint8_t*>(platform::MapViewOfFile(handle_));
}

Mapping::~Mapping() {
  if (data_) platform::UnmapViewOfFile(data_);
  if (handle_) platform::CloseHandle(handle_);
}

// A waiter of the channel as others wait on it: its mutex, and its condition's mutex,
// semaphore and shared count of waiting threads.
struct IndependentPeer::Waiter {
  // count maps the shared number of threads waiting on the condition, which Notify reads and
  // resets.
  explicit Waiter(const std::string& name)
      : count("_cond_shm__waiter_cond_" + name, sizeof(int32_t)) {
    mutex = platform::CreateMutexW(false, Wide("_waiter_lock_" + name));
    cond_lock = platform::CreateMutexW(false, Wide("_cond_lock__waiter_cond_" + name));
    semaphore = platform::CreateSemaphoreW(0, 0x7FFFFFFF, Wide("_cond_sem__waiter_cond_" + name));
  }
  ~Waiter() {
    for (void* h : {mutex, cond_lock, semaphore})
      if (h) platform::CloseHandle(h);
  }
  void* mutex = nullptr;
  void* cond_lock = nullptr;
  void* semaphore = nullptr;
  Mapping count;
};

IndependentPeer::IndependentPeer(const std::string& channel, PadFn pad)
    : channel_(channel), pad_(std::move(pad)) {
  // Every peer of a channel maps the same ring and message counter by name, and every channel
  // shares one connection counter.
  ring_map_ = std::make_unique<Mapping>("__QU_CONN__64__8__" + channel, kRingBytes);
  counter_map_ = std::make_unique<Mapping>("__AC_CONN__" + channel, sizeof(uint32_t));
  connections_map_ = std::make_unique<Mapping>("__CA_CONN__", sizeof(uint32_t));
  rd_ = std::make_unique<Waiter>("__RD_CONN__" + channel);
  wt_ = std::make_unique<Waiter>("__WT_CONN__" + channel);
  // Without the ring or the counter, ring_ stays null, so ok() is false and Join, Send and Recv
  // refuse.
  if (!ring_map_->data() || !counter_map_->data()) return;
  ring_ = ring_map_->data();
  // Each peer takes its own connection id from the shared counter (0 if that mapping failed); Recv
  // skips records carrying its id.
  if (connections_map_->data()) conn_id_ = At<uint32_t>(connections_map_->data(), 0).fetch_add(1);
  // Checked before and again under the construct lock, so only the first peer clears the mask and
  // a later one never wipes receivers that already joined.
  if (At<uint8_t>(ring_, kConstructed).load() == 0) {
    for (unsigned k = 0; At<uint32_t>(ring_, kConstructLock).exchange(1) != 0; ++k)
      Backoff(std::min(k, 32u));
    if (At<uint8_t>(ring_, kConstructed).load() == 0) {
      At<uint32_t>(ring_, kMask).store(0);
      At<uint8_t>(ring_, kConstructed).store(1);
    }
    At<uint32_t>(ring_, kConstructLock).store(0);
  }
}

IndependentPeer::~IndependentPeer() { Leave(); }

void IndependentPeer::Pad(uint8_t* at, size_t count) {
  for (size_t i = 0; i < count; ++i) at[i] = pad_();
}

bool IndependentPeer::Join() {
  if (!ring_) return false;
  // A peer that still holds a bit keeps it; only the cursor moves.
  if (own_ == 0) {
    auto mask = At<uint32_t>(ring_, kMask);
    uint32_t m = mask.load();
    for (;;) {
      if (m == 0xFFFFFFFFu) return false;
      // m | (m + 1) sets the lowest clear bit: m = 0b0101 gives 0b0111, so own_ = 0b0010; a full
      // mask has no bit left and Join fails.
      if (mask.compare_exchange_weak(m, m | (m + 1))) {
        own_ = m ^ (m | (m + 1));
        break;
      }
    }
  }
  // Starting at the current write index, the receiver gets only what is written after it joins,
  // and earlier fragments are dropped.
  cursor_ = At<uint32_t>(ring_, kWriteIndex).load();
  partial_.clear();
  return true;
}

void IndependentPeer::Leave() {
  if (ring_ && own_) At<uint32_t>(ring_, kMask).fetch_and(~own_);
  own_ = 0;
  partial_.clear();
}

void IndependentPeer::Notify(Waiter& waiter) {
  // Taking the waiter mutex and releasing it at once waits until any holder has let it go before
  // the semaphore is signalled.
  if (waiter.mutex && platform::WaitForSingleObject(waiter.mutex, platform::INFINITE) !=
                          platform::WAIT_FAILED)
    platform::ReleaseMutex(waiter.mutex);
  if (!waiter.cond_lock || !waiter.semaphore || !waiter.count.data()) return;
  platform::WaitForSingleObject(waiter.cond_lock, platform::INFINITE);
  auto count = At<int32_t>(waiter.count.data(), 0);
  // Under cond_lock, releases one semaphore count per thread recorded as waiting, then zeroes the
  // count; with none waiting nothing is released.
  if (const int32_t n = count.load(); n >= 1) {
    platform::ReleaseSemaphore(waiter.semaphore, n);
    count.store(0);
  }
  platform::ReleaseMutex(waiter.cond_lock);
}

uint8_t* IndependentPeer::Pool(size_t chunk_size) {
  // Maps each chunk size once and keeps it in pools_; a mapping that failed stays cached, so later
  // calls for that size also return null.
  std::unique_ptr<Mapping>& pool = pools_[chunk_size];
  if (!pool)
    pool = std::make_unique<Mapping>("__CHUNK_INFO__" + std::to_string(chunk_size),
                                     kChunks * chunk_size + kPoolHeader);
  return pool->data();
}

void IndependentPeer::PadPool(size_t n) {
  const size_t s = ChunkSize(n);
  uint8_t* pool = Pool(s);
  if (!pool) return;
  Pad(pool + kPoolPad, 2);
  for (uint32_t id = 0; id < kChunks; ++id) Pad(pool + kPoolHeader + id * s + kChunkPad, 4);
}

std::string IndependentPeer::PoolPadding(size_t n) {
  const size_t s = ChunkSize(n);
  const uint8_t* pool = Pool(s);
  if (!pool) return {};
  std::string bytes(reinterpret_cast<const char*>(pool + kPoolPad), 2);
  for (uint32_t id = 0; id < kChunks; ++id)
    bytes.append(reinterpret_cast<const char*>(pool + kPoolHeader + id * s + kChunkPad), 4);
  return bytes;
}

uint32_t IndependentPeer::FreeChunks(size_t n) { return uint32_t(FreeList(n).size()); }

std::vector<int> IndependentPeer::FreeList(size_t n) {
  std::vector<int> list;
  uint8_t* pool = Pool(ChunkSize(n));
  if (!pool) return list;
  Lock(pool);
  // Stops at an end link (32 or more) or after 33 entries, so a cycle shows as a repeated id
  // rather than looping forever.
  for (uint8_t at = pool[kHead]; at < kChunks && list.size() <= kChunks; at = pool[at])
    list.push_back(at);
  Unlock(pool);
  return list;
}

// The chunk becomes the head of the free list. Takes the pool's lock.
void IndependentPeer::PushFree(uint8_t* pool, int32_t id) {
  Lock(pool);
  // Under the lock, so the push cannot interleave with TakeChunk's pop.
  pool[id] = pool[kHead];
  pool[kHead] = uint8_t(id);
  Unlock(pool);
}

void IndependentPeer::ReleaseAtOnce(size_t n, int32_t id) {
  uint8_t* pool = Pool(ChunkSize(n));
  // Ignores the chunk's reader set; ids out of range do nothing.
  if (pool && id >= 0 && id < int32_t(kChunks)) PushFree(pool, id);
}

int32_t IndependentPeer::TakeChunk(size_t n) {
  uint8_t* pool = Pool(ChunkSize(n));
  if (!pool) return -1;
  Lock(pool);
  // A fresh pool (flag and bytes 0-33 all zero) gets the list 0, 1, ..., 31 ending at link 32; the
  // padding bytes are not part of the test.
  if (pool[kInitialised] == 0 && std::all_of(pool, pool + kPoolPad, [](uint8_t b) { return b == 0; })) {
    for (uint8_t i = 0; i < kChunks; ++i) pool[i] = uint8_t(i + 1);
    pool[kHead] = 0;
  }
  // Set even when nothing was built, so a later call never rebuilds the list over chunks already
  // taken.
  pool[kInitialised] = 1;
  int32_t id = -1;
  // An empty list yields -1; otherwise the head is popped and its link becomes the new head.
  if (pool[kHead] < kChunks) {
    id = pool[kHead];
    pool[kHead] = pool[id];
  }
  Pad(pool + kPoolPad, 2);
  Unlock(pool);
  return id;
}

uint8_t* IndependentPeer::Chunk(size_t n, int32_t id) {
  const size_t s = ChunkSize(n);
  uint8_t* pool = Pool(s);
  if (!pool || id < 0 || id >= int32_t(kChunks)) return nullptr;
  return pool + kPoolHeader + size_t(id) * s;
}

bool IndependentPeer::SendInChunk(const std::string& bytes, int32_t id, uint32_t timeout_ms) {
  uint8_t* chunk = Chunk(bytes.size(), id);
  // Only messages longer than one 64-byte payload use a chunk.
  if (!ring_ || !chunk || bytes.size() <= kPayloadBytes) return false;
  const uint32_t cc = At<uint32_t>(ring_, kMask).load();
  if (cc == 0) return false;
  // The reader set is the mask at this moment; each of those receivers must let go before the
  // chunk returns to the free list.
  At<uint32_t>(chunk, 0).store(cc);
  Pad(chunk + kChunkPad, 4);
  std::memcpy(chunk + kChunkData, bytes.data(), bytes.size());
  const uint32_t msg_id = At<uint32_t>(counter_map_->data(), 0).fetch_add(1);
  uint8_t record[kRecordBytes] = {};
  // remain = size - 64, so receivers recover the length as remain + 64; the payload field carries
  // the chunk id instead of bytes.
  const int32_t remain = int32_t(bytes.size() - kPayloadBytes);
  std::memcpy(record + kConn, &conn_id_, 4);
  std::memcpy(record + kMsgId, &msg_id, 4);
  std::memcpy(record + kRemain, &remain, 4);
  record[kChunkFlag] = 1;
  Pad(record + kSlotPad, 3);
  std::memcpy(record + kPayload, &id, 4);
  return WriteSlot(record, timeout_ms);
}

// A receiver lets go: keeps only the bits in `mask` but its own; the last one frees the chunk.
void IndependentPeer::Recycle(size_t n, int32_t id, uint32_t mask) {
  const size_t s = ChunkSize(n);
  uint8_t* pool = Pool(s);
  if (!pool || id < 0 || id >= int32_t(kChunks)) return;
  auto readers = At<uint32_t>(pool + kPoolHeader + size_t(id) * s, 0);
  uint32_t now = readers.load();
  uint32_t next = 0;
  for (unsigned k = 0;; ++k) {
    // Keeping only bits of `mask` also clears bits that receivers joining later may have reused:
    // now = 0b0111, mask = 0b0011, own_ = 0b0001 gives 0b0010.
    next = now & mask & ~own_;
    if (readers.compare_exchange_weak(now, next)) break;
    Backoff(std::min(k, 32u));
  }
  // The receiver whose CAS empties the set puts the chunk back.
  if (next == 0) PushFree(pool, id);
}

// The chunk of a message that a force push overwrites: the dropped receivers no longer hold it.
void IndependentPeer::ClearChunk(const uint8_t* old_record, uint32_t dropped) {
  if (old_record[kChunkFlag] == 0 || dropped == 0) return;
  int32_t remain = 0, id = 0;
  std::memcpy(&remain, old_record + kRemain, 4);
  std::memcpy(&id, old_record + kPayload, 4);
  const int64_t n = int64_t(remain) + 64;
  if (n <= 0 || id < 0 || id >= int32_t(kChunks)) return;
  const size_t s = ChunkSize(size_t(n));
  uint8_t* pool = Pool(s);
  if (!pool) return;
  auto readers = At<uint32_t>(pool + kPoolHeader + size_t(id) * s, 0);
  uint32_t now = readers.load();
  while (!readers.compare_exchange_weak(now, now & ~dropped)) {
  }
  // Frees only when this call removed the last holders: now = 0b0110 with dropped = 0b0110 frees,
  // while dropped = 0b0010 leaves 0b0100 holding it.
  if ((now & dropped) != 0 && (now & ~dropped) == 0) PushFree(pool, id);
}

// One attempt to write the next slot; `epoch` is the epoch word read at the send's start.
bool IndependentPeer::Push(const uint8_t* record, uint64_t& epoch) {
  for (unsigned k = 0;; ++k) {
    const uint32_t cc = At<uint32_t>(ring_, kMask).load();
    if (cc == 0) return false;
    const uint32_t w = At<uint32_t>(ring_, kWriteIndex).load();
    uint8_t* slot = Slot(ring_, w);
    auto read_state = At<uint64_t>(slot, kReadState);
    uint64_t rs = read_state.load();
    // Full: receivers of the current mask still have to read this slot, and it carries this send's
    // epoch.
    if ((rs & cc & 0xFFFFFFFFull) && (rs & kEpochByte) == epoch) return false;
    // With every reader done, the commit word must be 0 (never written) or w (freed by the last
    // reader of index w - 256); otherwise the slot is not free for w yet.
    if ((rs & 0xFFFFFFFFull) == 0) {
      const uint64_t c = At<uint64_t>(slot, kCommit).load();
      if (c != w && c != 0) return false;
    }
    const uint64_t base = (rs & ~kEpochByte) | epoch;
    // Bumps the counter, keeps the epoch byte and names the current mask as readers, so every
    // receiver joined now must read this slot.
    const uint64_t next = ((base + (1ull << 32)) & kCounter) | (base & kEpochByte) | cc;
    if (!read_state.compare_exchange_strong(rs, next)) {
      Backoff(std::min(k, 32u));
      continue;
    }
    uint64_t seen = epoch;
    // Writes nothing new; it checks that no force push changed the epoch since this send began,
    // and if one did the attempt restarts under the new epoch.
    if (!At<uint64_t>(ring_, kEpoch).compare_exchange_strong(seen, epoch)) {
      epoch = seen;
      Backoff(std::min(k, 32u));
      continue;
    }
    // The commit word, stored last, is what readers wait for before copying.
    At<uint32_t>(ring_, kWriteIndex).store(w + 1);
    std::memcpy(slot, record, kRecordBytes);
    At<uint64_t>(slot, kCommit).store(~uint64_t(w));
    return true;
  }
}

bool IndependentPeer::ForcePush(const uint8_t* record) {
  auto epoch_word = At<uint64_t>(ring_, kEpoch);
  // Adding one to the top byte starts a new epoch, so slots stamped earlier no longer count as
  // full for Push.
  uint64_t epoch = epoch_word.fetch_add(1ull << 56) + (1ull << 56);
  for (unsigned k = 0;; ++k) {
    uint32_t cc = At<uint32_t>(ring_, kMask).load();
    if (cc == 0) return false;
    const uint32_t w = At<uint32_t>(ring_, kWriteIndex).load();
    uint8_t* slot = Slot(ring_, w);
    auto read_state = At<uint64_t>(slot, kReadState);
    uint64_t rs = read_state.load();
    const uint32_t rem = uint32_t(rs);
    // Receivers that have not read the oldest slot leave the mask; with nobody left the message
    // goes nowhere.
    if (cc & rem) {
      cc = At<uint32_t>(ring_, kMask).fetch_and(~rem) & ~rem;
      if (cc == 0) return false;
    }
    const uint64_t base = (rs & ~kEpochByte) | epoch;
    const uint64_t next = ((base + (1ull << 32)) & kCounter) | (base & kEpochByte) | cc;
    if (!read_state.compare_exchange_strong(rs, next)) {
      Backoff(std::min(k, 32u));
      continue;
    }
    // Another force push began meanwhile: try a plain Push under its epoch, or else start a newer
    // epoch and retry.
    if (epoch_word.load() != epoch) {
      uint64_t now = epoch_word.load();
      if (Push(record, now)) return true;
      epoch = epoch_word.fetch_add(1ull << 56) + (1ull << 56);
      Backoff(std::min(k, 32u));
      continue;
    }
    At<uint32_t>(ring_, kWriteIndex).store(w + 1);
    // Before the old record is overwritten, the dropped receivers' hold on its chunk is removed.
    ClearChunk(slot, rem);
    std::memcpy(slot, record, kRecordBytes);
    At<uint64_t>(slot, kCommit).store(~uint64_t(w));
    return true;
  }
}

bool IndependentPeer::WriteSlot(const uint8_t* record, uint32_t timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool written = false;
  for (unsigned k = 0; !written; k = std::min(k + 1, 32u)) {
    uint64_t epoch = At<uint64_t>(ring_, kEpoch).load() & kEpochByte;
    written = Push(record, epoch);
    // Stops as soon as no receiver is left, without a force push.
    if (written || At<uint32_t>(ring_, kMask).load() == 0) break;
    // Timeout 0 forces the slot after a single failed Push.
    if (std::chrono::steady_clock::now() >= until) {
      written = ForcePush(record);
      break;
    }
    Backoff(k);
  }
  if (written) Notify(*rd_);
  return written;
}

bool IndependentPeer::Send(const std::string& bytes, uint32_t timeout_ms, bool use_chunk) {
  if (!ring_ || bytes.empty()) return false;
  const uint32_t cc = At<uint32_t>(ring_, kMask).load();
  if (cc == 0) return false;
  // One message id covers every fragment, which is how Recv joins them.
  const uint32_t msg_id = At<uint32_t>(counter_map_->data(), 0).fetch_add(1);
  auto record_for = [&](int32_t remain, uint8_t chunk) {
    std::string record(kRecordBytes, '\0');
    auto* r = reinterpret_cast<uint8_t*>(record.data());
    std::memcpy(r + kConn, &conn_id_, 4);
    std::memcpy(r + kMsgId, &msg_id, 4);
    std::memcpy(r + kRemain, &remain, 4);
    r[kChunkFlag] = chunk;
    Pad(r + kSlotPad, 3);
    return record;
  };
  const size_t size = bytes.size();
  // A message that fits in 64 bytes, or finds no free chunk, goes as fragments.
  if (size > kPayloadBytes && use_chunk) {
    if (const int32_t id = TakeChunk(size); id >= 0) {
      uint8_t* chunk = Chunk(size, id);
      At<uint32_t>(chunk, 0).store(cc);
      Pad(chunk + kChunkPad, 4);
      std::memcpy(chunk + kChunkData, bytes.data(), size);
      std::string record = record_for(int32_t(size - kPayloadBytes), 1);
      std::memcpy(record.data() + kPayload, &id, 4);
      return WriteSlot(reinterpret_cast<const uint8_t*>(record.data()), timeout_ms);
    }
  }
  for (size_t offset = 0; offset < size; offset += kPayloadBytes) {
    // remain = size - offset - 64: 150 bytes go as three fragments carrying 86, 22 and -42.
    std::string record = record_for(int32_t(int64_t(size) - int64_t(offset) - 64), 0);
    std::memcpy(record.data() + kPayload, bytes.data() + offset,
                std::min(kPayloadBytes, size - offset));
    // A failed fragment ends the send; fragments already written stay in the ring.
    if (!WriteSlot(reinterpret_cast<const uint8_t*>(record.data()), timeout_ms)) return false;
  }
  return true;
}

std::string IndependentPeer::Read(const Held& held) {
  const size_t s = ChunkSize(held.size);
  const uint8_t* pool = Pool(s);
  if (!pool || held.id < 0 || held.id >= int32_t(kChunks)) return {};
  return std::string(
      reinterpret_cast<const char*>(pool + kPoolHeader + size_t(held.id) * s + kChunkData),
      held.size);
}

void IndependentPeer::LetGo(const Held& held) { Recycle(held.size, held.id, held.mask); }

// One read of the next slot. The layout's own steps copy the record and clear the bit without
// looking at the commit word again; this peer does look (its copy and its bit must be of the
// message it named), so that a slot written anew meanwhile shows as overwritten.
IndependentPeer::PopResult IndependentPeer::Pop(uint8_t* record) {
  const uint32_t r = cursor_;
  uint8_t* slot = Slot(ring_, r);
  auto commit = At<uint64_t>(slot, kCommit);
  // Index r is not written yet, or its slot was already freed for a later lap.
  if (commit.load() != ~uint64_t(r)) return PopResult::kNothing;
  std::memcpy(record, slot, kRecordBytes);
  auto read_state = At<uint64_t>(slot, kReadState);
  for (unsigned k = 0;; ++k) {
    uint64_t rs = read_state.load();
    // A force push that rewrote the slot after the copy changes the commit word, so the copy is
    // reported overwritten.
    if (commit.load() != ~uint64_t(r)) return PopResult::kOverwritten;
    const uint64_t next = (rs & kEpochByte) | ((rs + (1ull << 32)) & kCounter) |
                          ((rs & 0xFFFFFFFFull) & ~uint64_t(own_));
    // With no readers left, the slot counts as read without a write; otherwise the CAS clears own_
    // and bumps the counter.
    if ((rs & 0xFFFFFFFFull) == 0 || read_state.compare_exchange_strong(rs, next)) {
      // The last reader hands the slot to index r + 256.
      if ((next & 0xFFFFFFFFull) == 0) {
        uint64_t expected = ~uint64_t(r);
        commit.compare_exchange_strong(expected, uint64_t(r) + kSlotCount);
      }
      cursor_ = r + 1;
      return PopResult::kRead;
    }
    Backoff(std::min(k, 32u));
  }
}

std::optional<std::string> IndependentPeer::Recv(uint32_t timeout_ms, bool* in_chunk, Held* held) {
  if (!ring_ || own_ == 0) return std::nullopt;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  uint8_t record[kRecordBytes];
  for (unsigned k = 0;; k = std::min(k + 1, 32u)) {
    const PopResult popped =
        (At<uint32_t>(ring_, kMask).load() & own_) == 0 ? PopResult::kNothing : Pop(record);
    if (popped != PopResult::kRead) {
      // Dropped: the bit left the mask, or the next message was overwritten unread. Nothing
      // more comes on this place; the receiver leaves and joins again.
      const bool gone = (At<uint32_t>(ring_, kMask).load() & own_) == 0;
      if (gone || popped == PopResult::kOverwritten ||
          At<uint32_t>(ring_, kWriteIndex).load() - cursor_ > kSlotCount) {
        // A bit that left the mask may belong to another receiver now, so Leave must not clear it.
        if (gone) own_ = 0;
        Leave();
        if (!Join()) return std::nullopt;
        ++drops_;
        continue;
      }
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      Backoff(k);
      continue;
    }
    k = 0;
    // Writers waiting for room are woken after each read.
    Notify(*wt_);
    uint32_t conn = 0, msg_id = 0;
    int32_t remain = 0;
    std::memcpy(&conn, record + kConn, 4);
    std::memcpy(&msg_id, record + kMsgId, 4);
    std::memcpy(&remain, record + kRemain, 4);
    if (conn == conn_id_) continue;
    const int64_t len = int64_t(remain) + 64;
    if (len <= 0 || len > INT32_MAX) continue;
    if (record[kChunkFlag]) {
      int32_t id = 0;
      std::memcpy(&id, record + kPayload, 4);
      const size_t s = ChunkSize(size_t(len));
      uint8_t* pool = Pool(s);
      if (!pool || id < 0 || id >= int32_t(kChunks)) continue;
      // Keeps the mask as it is now; Recycle uses it to clear later receivers from the reader set.
      const Held kept{size_t(len), id, At<uint32_t>(ring_, kMask).load()};
      std::string message = Read(kept);
      // Read while this receiver was among the chunk's readers; else it was taken from them
      // (dropped), and the bit may be another receiver's by now: it joins again.
      if ((At<uint32_t>(Chunk(size_t(len), id), 0).load() & own_) == 0) {
        own_ = 0;
        Leave();
        if (!Join()) return std::nullopt;
        ++drops_;
        continue;
      }
      if (held)
        *held = kept;
      else
        LetGo(kept);
      if (in_chunk) *in_chunk = true;
      return message;
    }
    const auto* payload = reinterpret_cast<const char*>(record + kPayload);
    auto found = partial_.find(msg_id);
    if (found == partial_.end()) {
      // A first record of at most 64 bytes is the whole message: remain -54 gives 10 bytes.
      if (len <= int64_t(kPayloadBytes)) {
        if (in_chunk) *in_chunk = false;
        return std::string(payload, size_t(len));
      }
      // A longer first fragment opens a partial message of the full length.
      partial_[msg_id] = {std::string(payload, kPayloadBytes), size_t(len)};
      continue;
    }
    auto& [bytes, length] = found->second;
    // Appends only what is still missing: 150 bytes arrive as 64, 64, then 22.
    bytes.append(payload, std::min(kPayloadBytes, length - bytes.size()));
    if (remain > 0) continue;
    std::string message = std::move(bytes);
    partial_.erase(found);
    if (in_chunk) *in_chunk = false;
    return message;
  }
}

}  // namespace peer_test
