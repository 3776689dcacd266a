// Connections, send and receive (see channel.h). The ring steps are ring.cc's; chunk handling
// is chunk_pool.cc's.
#include "common/ipc/shm/channel.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/ipc/shm/admin.h"
#include "common/ipc/shm/chunk_pool.h"
#include "common/ipc/shm/ring.h"
#include "common/ipc/shm/send_steps.h"
#include "common/ipc/shm/shm.h"
#include "common/ipc/shm/sync.h"
#include "common/ipc/shm/trace.h"
#include "platform/kernel/kernel.h"
#include "platform/machine/machine_root.h"
#include "platform/process/process_list.h"

namespace ipc {
namespace {

constexpr uint32_t kPruneEntries = 1024;
// How many of its own message ids a handle remembers for skipping them (a handle that sends
// more than this between two receives may meet its oldest ones again).
constexpr size_t kOwnIdsKept = 256;
constexpr uint32_t kPruneDistance = 8192;
// A send that finds its slot still being written by a live sender waits at least this long
// before it gives up, whatever its own time-out: the writer may only have lost the processor.
constexpr auto kBusyGrace = std::chrono::milliseconds(1000);

// This side's notes on the channel's receivers, in an object of ours beside the ring that no
// other make writes: per receiver bit, the process of ours that holds it and the epoch in which
// that was last known to be so; and the bits being given back (not to be taken meanwhile).
//
// A receiver of another make notes nothing, and it may take a bit that a force push dropped
// while our note still names the receiver that had it. Every force push, of any make, moves the
// ring's epoch before it drops anyone, and ours clear the notes of the bits they drop: so a
// note is trusted only while the epoch is still the one it names. A receiver of ours renews its
// note once it has read a message after the epoch moved (which it could not, had it been
// dropped); what holds no live receiver of ours then counts as unknown, never as dead.
struct owner_table {
  uint64_t notes[32];  // make_note(pid, epoch); 0: none
  uint32_t cleaning;
};

constexpr uint64_t make_note(uint32_t pid, uint8_t epoch) { return uint64_t(epoch) << 32 | pid; }
constexpr uint32_t note_pid(uint64_t note) { return uint32_t(note); }
constexpr uint8_t note_epoch(uint64_t note) { return uint8_t(note >> 32); }

std::atomic_ref<uint32_t> word(uint32_t& w) { return std::atomic_ref<uint32_t>(w); }
std::atomic_ref<uint64_t> word64(uint64_t& w) { return std::atomic_ref<uint64_t>(w); }

// The process of ours that the note of bit `index` trusts to hold it; 0 when none or unknown.
uint32_t trusted_holder(const ring_t& ring, owner_table& owners, uint32_t index) {
  const uint64_t note = word64(owners.notes[index]).load();
  return note_epoch(note) == ring_epoch(ring) ? note_pid(note) : 0;
}

int bit_index(uint32_t bit) { return __builtin_ctz(bit); }

// The connection counter: one for the machine (global namespace), so that connection ids of
// different processes never collide; the local one only when global objects cannot be made.
// Its name is resolved under the machine root, so the process keeps one per root (never
// released: connections of any root may still be made at exit).
uint32_t next_connection_id(const std::string& root) {
  static std::mutex mutex;
  static auto* counters = new std::map<std::string, std::unique_ptr<shm::handle>>;
  shm::handle* counter = nullptr;
  {
    std::lock_guard lock(mutex);
    std::unique_ptr<shm::handle>& slot = (*counters)[root];
    if (!slot) {
      slot = std::make_unique<shm::handle>(true);
      if (!slot->acquire("__CA_CONN__", sizeof(uint32_t), true, shm::kCreateOrOpen))
        slot->acquire("__CA_CONN__", sizeof(uint32_t), false, shm::kCreateOrOpen);
    }
    counter = slot.get();
  }
  if (!counter->valid()) return 0;
  return std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(counter->get())).fetch_add(1);
}

uint32_t channel_tag(std::string_view name, bool global) {
  uint32_t h = global ? 0x811C9DC5u : 0x01000193u;  // FNV-1a
  for (unsigned char c : name) h = (h ^ c) * 0x01000193u;
  h &= 0x7FFFFFFFu;
  return h ? h : 1;
}

struct partial_message {
  uint8_t* bytes = nullptr;  // null: the message is being skipped (no memory for it)
  size_t length = 0;
  size_t filled = 0;
};

void free_bytes(void* data, size_t) { std::free(data); }

struct chunk_hold {
  chunk_pools* pools;
  int32_t id;
  size_t size;
  uint32_t tag;
  uint32_t own;
};

void release_chunk(void* extra, size_t) {
  auto* hold = static_cast<chunk_hold*>(extra);
  recycle_storage(*hold->pools, hold->id, hold->size, hold->tag, hold->own);
  delete hold;
}

}  // namespace

struct conn_record {
  std::string name;
  bool global = true;
  uint32_t conn_id = 0;
  uint32_t tag = 0;
  chunk_pools* pools = nullptr;  // those of the machine root the record was made under
  waiter cc, wt, rd;
  shm::handle acc;     // message-id counter
  shm::handle ring_shm;
  ring_t* ring = nullptr;
  shm::handle owners_shm;
  owner_table* owners = nullptr;
  // queue part
  uint32_t own_bit = 0;
  uint32_t cursor = 0;
  bool ready = false;
  uint8_t note_epoch = 0;  // the epoch our note on own_bit names
  // The message ids this handle sent lately: its own records are skipped by (connection id,
  // message id), so a peer whose connection id happens to equal ours is never taken for us.
  std::deque<uint32_t> sent;
  // Indices before the cursor whose message is yet to be looked at (look_back).
  std::vector<uint32_t> past;
  // (connection id, message id) of the fragmented messages under way at the join: a piece of
  // each was written before it, so the rest cannot be made whole and is skipped.
  std::set<std::pair<uint32_t, uint32_t>> begun;
  std::unordered_map<uint32_t, partial_message> cache;
  std::atomic<bool> quit{false};

  ~conn_record() { clear_cache(); }

  void clear_cache() {
    for (auto& [id, part] : cache) std::free(part.bytes);
    cache.clear();
  }
};

namespace {

uint32_t* message_counter(conn_record& rec) {
  return rec.acc.valid() ? static_cast<uint32_t*>(rec.acc.get()) : nullptr;
}

bool open_objects(conn_record& rec) {
  const std::string& n = rec.name;
  rec.cc.open("__CC_CONN__" + n, rec.global);
  rec.wt.open("__WT_CONN__" + n, rec.global);
  rec.rd.open("__RD_CONN__" + n, rec.global);
  rec.acc.acquire("__AC_CONN__" + n, sizeof(uint32_t), rec.global, shm::kCreateOrOpen);
  const std::string ring_name = "__QU_CONN__64__8__" + n;
  if (rec.ring_shm.acquire(ring_name, kRingSize, rec.global, shm::kCreateOrOpen)) {
    rec.ring = static_cast<ring_t*>(rec.ring_shm.get());
    ring_construct(*rec.ring);
  } else {
    IPC_TRACE(stderr, "fail acquire elems: %s\n", ring_name.c_str());
  }
  if (rec.owners_shm.acquire("__RX_NOTE__" + n, sizeof(owner_table), rec.global,
                             shm::kCreateOrOpen))
    rec.owners = static_cast<owner_table*>(rec.owners_shm.get());
  return rec.ring != nullptr;
}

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

// Retires the receivers of ours whose process is gone, as far as the notes are trusted (see
// owner_table): a trusted note's bit has been the dead receiver's ever since, and goes with all
// it held. A dead receiver's note from before the epoch moved may name a bit that a receiver of
// another make holds now: that place is left alone (the dead one's marks, of an older epoch,
// hold up no sender, and if the bit is still the dead one's a force push drops it), only the
// chunks the dead receiver noted as held are given back, and the note goes. Returns the places
// given back.
size_t sweep_dead_receivers(ring_t& ring, owner_table* owners, chunk_pools& pools, uint32_t tag) {
  if (!owners) return 0;
  size_t swept = 0;
  for (uint32_t i = 0; i < 32; ++i) {
    const uint32_t bit = 1u << i;
    auto note_word = word64(owners->notes[i]);
    uint64_t note = note_word.load();
    const uint32_t pid = note_pid(note);
    if (pid == 0 || platform::ProcessExists(pid)) continue;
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

// After the epoch moved, a receiver that has just read a message (so no force push had dropped
// it before `epoch` was read) renews its note, unless the note is no longer its own.
void renew_note(conn_record& rec, uint8_t epoch) {
  if (!rec.owners || rec.own_bit == 0 || epoch == rec.note_epoch) return;
  const uint32_t self = platform::GetCurrentProcessId();
  uint64_t was = make_note(self, rec.note_epoch);
  word64(rec.owners->notes[bit_index(rec.own_bit)])
      .compare_exchange_strong(was, make_note(self, epoch));
  rec.note_epoch = epoch;
}

// Looks at the slots before the cursor that are still to be looked at: notes the fragmented
// messages under way there and takes this receiver's bit out of any (with its chunk), since
// it never reads them. Only the fields every sender fills are read. A slot still being written
// stays for later; true once none is left.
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

// Takes a receiver bit and starts reading at the write index (only messages from now on).
bool join(conn_record& rec) {
  for (;;) {
    // Read before the bit is taken: a force push that drops it later moves the epoch past the
    // note.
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
    break;
  }
  start_reading(rec);
  return true;
}

// A receiver that was dropped (or lapped) starts again from the present (the model's
// "dropped:" step).
void rejoin(conn_record& rec) {
  IPC_TRACE(stdout, "[recv] dropped at %u, joining again at %u\n", rec.cursor,
            ring_write_index(*rec.ring));
  rec.clear_cache();
  if (rec.own_bit && (ring_mask(*rec.ring) & rec.own_bit)) {
    start_reading(rec);
    return;
  }
  // The bit's owner entry stays: whoever takes the bit next writes its own.
  rec.own_bit = 0;
  join(rec);
}

void leave(conn_record& rec) {
  if (!rec.ring || rec.own_bit == 0) return;
  const uint32_t bit = std::exchange(rec.own_bit, 0);
  if (rec.owners) word(rec.owners->cleaning).fetch_or(bit);
  retire_bit(*rec.ring, rec.owners, *rec.pools, rec.tag, bit, false);
  rec.clear_cache();
}

// The receivers in `mask` that are connections of this process.
uint32_t bits_of_this_process(const conn_record& rec, uint32_t mask) {
  if (!rec.owners) return 0;
  const uint32_t self = platform::GetCurrentProcessId();
  uint32_t here = 0;
  for (uint32_t bits = mask; bits; bits &= bits - 1)
    if (note_pid(word64(rec.owners->notes[bit_index(bits & -bits)]).load()) == self)
      here |= bits & -bits;
  return here;
}

class slot_hooks : public push_hooks {
 public:
  slot_hooks(const conn_record& rec, int32_t chunk_id, size_t size)
      : rec_(rec), chunk_id_(chunk_id), size_(size) {}
  void on_claimed(uint32_t receivers, const replaced_slot& replaced) override {
    if (replaced.committed) clear_message(*rec_.pools, replaced.old_record, replaced.unread);
    if (chunk_id_ >= 0) {
      publish_storage(*rec_.pools, chunk_id_, size_, receivers,
                      receivers & ~bits_of_this_process(rec_, receivers));
      published_ = true;
    }
  }
  bool published() const { return published_; }

 private:
  const conn_record& rec_;
  int32_t chunk_id_;
  size_t size_;
  bool published_ = false;
};

// Writes one slot: waits for room until the deadline, then takes the oldest slot.
bool write_slot(conn_record& rec, const msg_record& record, uint32_t timeout_ms,
                slot_hooks& hooks, send_report* report) {
  ring_t& ring = *rec.ring;
  const Deadline deadline = DeadlineAfter(timeout_ms);
  const uint32_t pid = platform::GetCurrentProcessId();
  push_result result = push_result::retry;
  auto attempt = [&] {
    for (unsigned k = 0;; ++k) {
      result = ring_push(ring, record, false, &hooks, pid);
      if (result != push_result::retry) break;
      spin_backoff(std::min(k, 32u));
    }
    return result == push_result::ok || result == push_result::no_receiver;
  };
  if (!rec.wt.wait_for(attempt, deadline)) {
    // Before dropping anybody: receivers that died are given back, which may make room.
    if (sweep_dead_receivers(ring, rec.owners, *rec.pools, rec.tag) != 0) attempt();
  }
  if (result == push_result::no_receiver || rec.wt.quitting()) return false;
  if (result != push_result::ok) {
    IPC_TRACE(stdout, "force_push: msg_id = %zd, remain = %d, size = %zd\n", ssize_t(record.msg_id),
              record.remain, ssize_t(record.chunk ? 0 : std::min<int64_t>(kSlotPayload, record.remain + 64)));
    const Deadline busy_until = std::max(deadline.value_or(Clock::now()), Clock::now() + kBusyGrace);
    for (unsigned k = 0;; ++k) {
      uint32_t blocking = 0;
      result = ring_push(ring, record, true, &hooks, pid, &blocking);
      if (result == push_result::ok) break;
      if (result == push_result::no_receiver) return false;
      if (result == push_result::full && blocking != 0) {
        // Drop the receivers that have not read the oldest slot, with their marks everywhere,
        // so that their bits, taken again later, do not stand for someone else's.
        IPC_TRACE(stdout, "force_push: k = %u, cc = %u, rem_cc = %u\n", k, ring_mask(ring),
                  blocking);
        if (rec.owners) word(rec.owners->cleaning).fetch_or(blocking);
        if (report) report->dropped |= blocking;
        ring_next_epoch(ring);
        for (uint32_t bits = blocking; bits; bits &= bits - 1)
          retire_bit(ring, rec.owners, *rec.pools, rec.tag, bits & -bits, false);
        continue;
      }
      if (result == push_result::busy && Clock::now() > *busy_until) return false;
      spin_backoff(std::min(k, 32u));
    }
  }
  rec.rd.notify();
  return true;
}

msg_record make_record(const conn_record& rec, uint32_t msg_id, int32_t remain) {
  msg_record record{};
  record.conn_id = rec.conn_id;
  record.msg_id = msg_id;
  record.remain = remain;
  return record;
}

// A fragment or whole message: fills the cache; a finished message comes back as a buffer.
buffer take_fragment(conn_record& rec, const msg_record& record, size_t len) {
  auto found = rec.cache.find(record.msg_id);
  if (found != rec.cache.end()) {
    partial_message& part = found->second;
    // Fragment i of a message of L bytes has remain L - 64 (i + 1): it starts at L - len.
    if (len > part.length || part.length - len != part.filled) {
      IPC_TRACE(stderr, "[recv] fragment of msg_id %u out of place\n", record.msg_id);
      std::free(part.bytes);
      rec.cache.erase(found);  // a fragment missing: the message cannot be whole
      return {};
    }
    const size_t n = std::min(kSlotPayload, len);
    if (part.bytes) std::memcpy(part.bytes + part.filled, record.payload, n);
    part.filled += n;
    if (record.remain > 0) return {};
    partial_message done = part;
    rec.cache.erase(found);
    if (!done.bytes) return {};
    return buffer(done.bytes, done.length, free_bytes, nullptr);
  }
  if (len <= kSlotPayload) {
    auto* bytes = static_cast<uint8_t*>(std::malloc(len));
    if (!bytes) return {};
    std::memcpy(bytes, record.payload, len);
    return buffer(bytes, len, free_bytes, nullptr);
  }
  if (rec.cache.size() > kPruneEntries) {
    for (auto it = rec.cache.begin(); it != rec.cache.end();) {
      const uint32_t distance = std::min(it->first - record.msg_id, record.msg_id - it->first);
      if (distance > kPruneDistance) {
        std::free(it->second.bytes);
        it = rec.cache.erase(it);
      } else {
        ++it;
      }
    }
  }
  partial_message part;
  part.length = len;
  part.bytes = static_cast<uint8_t*>(std::malloc(len));  // null: skip the rest of it
  if (part.bytes) std::memcpy(part.bytes, record.payload, kSlotPayload);
  part.filled = kSlotPayload;
  rec.cache[record.msg_id] = part;
  return {};
}

// Notes a chunk message as held by this receiver once its pop has the record and before its
// mark leaves the slot: at every moment the slot or the note says what the receiver holds, so
// a sweep after its death lets go of it either way. Taken back unless a buffer keeps it.
class hold_note : public pop_hooks {
 public:
  explicit hold_note(const conn_record& rec) : rec_(rec) {}
  ~hold_note() override { forget(); }
  hold_note(const hold_note&) = delete;
  hold_note& operator=(const hold_note&) = delete;

  void on_read(const msg_record& record) override {
    forget();
    const int64_t len = int64_t(record.remain) + int64_t(kSlotPayload);
    if (!record.chunk || len <= 0 || len > int64_t(INT32_MAX)) return;
    std::memcpy(&id_, record.payload, sizeof(id_));
    size_ = size_t(len);
    own_ = rec_.own_bit;
    note_hold(*rec_.pools, id_, size_, rec_.tag, own_);
    noted_ = true;
  }
  void forget() {
    if (noted_) forget_hold(*rec_.pools, id_, size_, rec_.tag, own_);
    noted_ = false;
  }
  void keep() { noted_ = false; }

 private:
  const conn_record& rec_;
  bool noted_ = false;
  int32_t id_ = 0;
  size_t size_ = 0;
  uint32_t own_ = 0;
};

buffer take_chunk(conn_record& rec, const msg_record& record, size_t len) {
  int32_t id = 0;
  std::memcpy(&id, record.payload, sizeof(id));
  void* data = find_storage(*rec.pools, id, len);
  if (!data || !holds_storage(*rec.pools, id, len, rec.own_bit)) {
    IPC_TRACE(stdout, "fail: shm::handle for large message. msg_id: %zd, buf_id: %zd, size: %zd\n",
              ssize_t(record.msg_id), ssize_t(id), ssize_t(len));
    return {};
  }
  auto* hold = new (std::nothrow) chunk_hold{rec.pools, id, len, rec.tag, rec.own_bit};
  if (!hold) {
    IPC_TRACE(stdout, "fail: ipc::mem::alloc<recycle_t>.\n");
    recycle_storage(*rec.pools, id, len, rec.tag, rec.own_bit);
    return {};
  }
  return buffer(data, len, release_chunk, hold);
}

// Whether a record is the rest of a message under way at the join (look_back), which this
// receiver skips; its last piece ends the skipping. Any other message, whenever its id was
// taken, is written from its first piece on after the join and arrives whole.
bool begun_before_join(conn_record& rec, const msg_record& record) {
  const auto found = rec.begun.find({record.conn_id, record.msg_id});
  if (found == rec.begun.end()) return false;
  if (record.chunk || record.remain <= 0) rec.begun.erase(found);
  return true;
}

}  // namespace

bool connect(handle_t& h, std::string_view name, bool global, unsigned mode) {
  if (!h) {
    auto rec = std::make_unique<conn_record>();
    rec->name = std::string(name);
    rec->global = global;
    // Every name below is resolved under the root in force now; the record keeps that root's
    // process-wide objects.
    const std::string root = platform::MachineRootKey();
    rec->conn_id = next_connection_id(root);
    rec->pools = &machine_pools();
    rec->tag = channel_tag(name, global);
    open_objects(*rec);
    h = rec.release();
  }
  conn_record& rec = *h;
  rec.quit.store(false);
  rec.cc.reset_quit();
  rec.wt.reset_quit();
  rec.rd.reset_quit();
  if (mode & kReceiver) {
    if (!rec.ring) return false;
    // Next use: places of receivers that died are given back before taking one.
    sweep_dead_receivers(*rec.ring, rec.owners, *rec.pools, rec.tag);
    if (rec.own_bit == 0 && !join(rec)) return false;
    rec.cc.notify();
    return true;
  }
  leave(rec);
  if (!rec.ring) return false;
  rec.ready = true;
  return true;
}

void disconnect(handle_t h) {
  if (!h) return;
  leave(*h);
  h->cc.quit();
  h->wt.quit();
  h->rd.quit();
}

void destroy(handle_t& h) {
  if (!h) return;
  disconnect(h);
  h->ring = nullptr;
  h->ring_shm.release();
  h->acc.release();
  h->owners = nullptr;
  h->owners_shm.release();
  h->cc.close();
  h->wt.close();
  h->rd.close();
  delete h;
  h = nullptr;
}

bool take_message_id(handle_t h, uint32_t& msg_id) {
  if (!h) {
    IPC_TRACE(stderr, "fail: send, queue_of(h) == nullptr\n");
    return false;
  }
  conn_record& rec = *h;
  if (!rec.ring) {
    IPC_TRACE(stderr, "fail: send, queue_of(h)->elems() == nullptr\n");
    return false;
  }
  rec.ready = true;
  if (ring_mask(*rec.ring) == 0) {
    IPC_TRACE(stderr, "fail: send, there is no receiver on this connection.\n");
    return false;
  }
  uint32_t* counter = message_counter(rec);
  if (!counter) {
    IPC_TRACE(stderr, "fail: send, info_of(h)->acc() == nullptr\n");
    return false;
  }
  msg_id = std::atomic_ref<uint32_t>(*counter).fetch_add(1);
  rec.sent.push_back(msg_id);
  if (rec.sent.size() > kOwnIdsKept) rec.sent.pop_front();
  return true;
}

bool send_message(handle_t h, uint32_t msg_id, const void* data, size_t size,
                  uint32_t timeout_ms, send_report* report) {
  conn_record& rec = *h;
  const auto* bytes = static_cast<const uint8_t*>(data);
  const uint32_t cc = ring_mask(*rec.ring);
  if (report) *report = send_report{cc, 0};
  if (cc == 0) return false;

  if (size > kSlotPayload) {
    chunk_pools& pools = *rec.pools;
    // A chunk whenever one is free, whoever the receivers are (chunk_pool.h: a pool outlives
    // this process until its readers have it).
    storage chunk = acquire_storage(pools, size, cc);
    if (!chunk.data && sweep_pools(pools, rec.tag, 0) != 0) chunk = acquire_storage(pools, size, cc);
    // A sender that may wait waits for a chunk to come back before it falls back to
    // fragments, which take size / 64 slots of the ring.
    if (!chunk.data && timeout_ms != 0 && find_storage(pools, 0, size)) {
      const Deadline until = DeadlineAfter(timeout_ms);
      for (unsigned k = 0; !chunk.data && MillisecondsLeft(until) != 0; ++k) {
        spin_backoff(std::min(k, 32u));
        chunk = acquire_storage(pools, size, cc);
      }
    }
    if (chunk.data) {
      std::memcpy(chunk.data, bytes, size);
      msg_record record = make_record(rec, msg_id, int32_t(size - kSlotPayload));
      record.chunk = 1;
      std::memcpy(record.payload, &chunk.id, sizeof(chunk.id));
      slot_hooks hooks(rec, chunk.id, size);
      const bool ok = write_slot(rec, record, timeout_ms, hooks, report);
      if (!hooks.published()) release_storage(pools, chunk.id, size);
      return ok;
    }
  }
  slot_hooks hooks(rec, -1, 0);
  size_t offset = 0;
  while (offset < size) {
    const size_t n = std::min(kSlotPayload, size - offset);
    msg_record record = make_record(rec, msg_id, int32_t(int64_t(size) - int64_t(offset) - 64));
    std::memcpy(record.payload, bytes + offset, n);
    if (!write_slot(rec, record, timeout_ms, hooks, report)) return false;
    offset += n;
  }
  return true;
}

bool send(handle_t h, const void* data, size_t size, uint32_t timeout_ms, send_report* report) {
  if (report) *report = send_report{};
  if (!data || size == 0) {
    IPC_TRACE(stderr, "fail: send(%p, %zd)\n", data, ssize_t(size));
    return false;
  }
  if (size > size_t(INT32_MAX) - kSlotPayload) return false;
  uint32_t msg_id = 0;
  if (!take_message_id(h, msg_id)) return false;
  return send_message(h, msg_id, data, size, timeout_ms, report);
}

buffer recv(handle_t h, uint32_t timeout_ms) {
  if (!h) {
    IPC_TRACE(stderr, "fail: recv, queue_of(h) == nullptr\n");
    return {};
  }
  conn_record& rec = *h;
  if (!rec.ring || rec.own_bit == 0) return {};
  const Deadline deadline = DeadlineAfter(timeout_ms);
  for (;;) {
    if (rec.quit.load()) return {};
    if (rec.own_bit == 0 && !join(rec)) return {};
    msg_record record;
    pop_result result = pop_result::empty;
    hold_note note(rec);
    uint8_t epoch = 0;
    auto attempt = [&] {
      map_known_pools(*rec.pools);
      // The slots before the cursor first: their writers may have counted this receiver.
      if (!rec.past.empty() && !look_back(rec)) return false;
      epoch = ring_epoch(*rec.ring);
      result = ring_pop(*rec.ring, rec.cursor, rec.own_bit, record, &note);
      if (result != pop_result::ok) note.forget();
      return result != pop_result::empty;
    };
    if (!rec.rd.wait_for(attempt, deadline)) return {};
    if (rec.quit.load() || rec.rd.quitting()) return {};
    if (result == pop_result::empty || result == pop_result::skipped) continue;
    if (result == pop_result::dropped) {
      rejoin(rec);
      continue;
    }
    renew_note(rec, epoch);
    rec.wt.notify();
    if (record.conn_id == rec.conn_id &&
        std::find(rec.sent.begin(), rec.sent.end(), record.msg_id) != rec.sent.end())
      continue;
    if (begun_before_join(rec, record)) continue;
    const int64_t len = int64_t(record.remain) + int64_t(kSlotPayload);
    if (len <= 0 || len > int64_t(INT32_MAX)) {
      IPC_TRACE(stderr, "fail: recv, r_size = %d\n", int(len));
      continue;
    }
    buffer out = record.chunk ? take_chunk(rec, record, size_t(len))
                              : take_fragment(rec, record, size_t(len));
    if (!out.empty()) {
      note.keep();
      return out;
    }
  }
}

void quit_recv(handle_t h) {
  if (!h) return;
  h->quit.store(true);
  h->rd.quit();
}

bool inspect_channel(std::string_view name, bool global, channel_facts& out) {
  shm::handle ring_shm(global);
  if (!ring_shm.acquire("__QU_CONN__64__8__" + std::string(name), kRingSize, global, shm::kOpen))
    return false;
  ring_t& ring = *static_cast<ring_t*>(ring_shm.get());
  out.mask = ring_mask(ring);
  out.write_index = ring_write_index(ring);
  out.epoch = std::atomic_ref<uint64_t>(ring.epoch).load();
  out.unread_slots = 0;
  for (uint32_t i = 0; i < kRingSlots; ++i) {
    const uint64_t c = std::atomic_ref<uint64_t>(ring.slots[i].commit).load();
    const uint64_t rs = std::atomic_ref<uint64_t>(ring.slots[i].read_state).load();
    if ((c >> 32) == 0xFFFFFFFFull && (rs & out.mask & 0xFFFFFFFFull)) ++out.unread_slots;
  }
  shm::handle owners_shm(global);
  if (owners_shm.acquire("__RX_NOTE__" + std::string(name), sizeof(owner_table), global,
                         shm::kOpen)) {
    auto* owners = static_cast<owner_table*>(owners_shm.get());
    for (uint32_t i = 0; i < 32; ++i) out.owners[i] = trusted_holder(ring, *owners, i);
  }
  return true;
}

size_t sweep_channel(std::string_view name, bool global) {
  shm::handle ring_shm(global);
  if (!ring_shm.acquire("__QU_CONN__64__8__" + std::string(name), kRingSize, global, shm::kOpen))
    return 0;
  shm::handle owners_shm(global);
  owner_table* owners = nullptr;
  if (owners_shm.acquire("__RX_NOTE__" + std::string(name), sizeof(owner_table), global,
                         shm::kOpen))
    owners = static_cast<owner_table*>(owners_shm.get());
  const uint32_t tag = channel_tag(name, global);
  chunk_pools& pools = machine_pools();
  size_t swept = sweep_dead_receivers(*static_cast<ring_t*>(ring_shm.get()), owners, pools, tag);
  swept += sweep_pools(pools, tag, 0);
  return swept;
}

}  // namespace ipc
