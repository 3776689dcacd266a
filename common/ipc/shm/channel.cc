// Connections, and how a message travels: one slot, one chunk or fragments (see channel.h).
// Who receives is membership.cc's; the ring's steps are ring.cc's; chunks are chunk_pool.cc's.
#include "common/ipc/shm/channel.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "common/ipc/shm/chunk_pool.h"
#include "common/ipc/shm/connection.h"
#include "common/ipc/shm/membership.h"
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

uint32_t* message_counter(conn_record& rec) {
  return rec.acc.valid() ? static_cast<uint32_t*>(rec.acc.get()) : nullptr;
}

bool open_objects(conn_record& rec) {
  const std::string& n = rec.name;
  rec.cc.open("__CC_CONN__" + n, rec.global);
  rec.wt.open("__WT_CONN__" + n, rec.global);
  rec.rd.open("__RD_CONN__" + n, rec.global);
  rec.acc.acquire("__AC_CONN__" + n, sizeof(uint32_t), rec.global, shm::kCreateOrOpen);
  const std::string ring_name = ring_object_name(n);
  if (rec.ring_shm.acquire(ring_name, kRingSize, rec.global, shm::kCreateOrOpen)) {
    rec.ring = static_cast<ring_t*>(rec.ring_shm.get());
    ring_construct(*rec.ring);
  } else {
    IPC_TRACE(stderr, "fail acquire elems: %s\n", ring_name.c_str());
  }
  if (rec.owners_shm.acquire(notes_object_name(n), sizeof(owner_table), rec.global,
                             shm::kCreateOrOpen))
    rec.owners = static_cast<owner_table*>(rec.owners_shm.get());
  return rec.ring != nullptr;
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
        if (report) report->dropped |= blocking;
        drop_receivers(ring, rec.owners, *rec.pools, rec.tag, blocking);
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
// *lost is set when the message cannot be had (a fragment of it went missing, no memory).
buffer take_fragment(conn_record& rec, const msg_record& record, size_t len, bool* lost) {
  auto found = rec.cache.find(record.msg_id);
  if (found != rec.cache.end()) {
    partial_message& part = found->second;
    // Fragment i of a message of L bytes has remain L - 64 (i + 1): it starts at L - len.
    if (len > part.length || part.length - len != part.filled) {
      IPC_TRACE(stderr, "[recv] fragment of msg_id %u out of place\n", record.msg_id);
      std::free(part.bytes);
      rec.cache.erase(found);  // a fragment missing: the message cannot be whole
      *lost = true;
      return {};
    }
    const size_t n = std::min(kSlotPayload, len);
    if (part.bytes) std::memcpy(part.bytes + part.filled, record.payload, n);
    part.filled += n;
    if (record.remain > 0) return {};
    partial_message done = part;
    rec.cache.erase(found);
    *lost = done.bytes == nullptr;
    if (!done.bytes) return {};
    return buffer(done.bytes, done.length, free_bytes, nullptr);
  }
  if (len <= kSlotPayload) {
    auto* bytes = static_cast<uint8_t*>(std::malloc(len));
    *lost = bytes == nullptr;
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

  bool on_read(const msg_record& record) override {
    forget();
    // The message may have been written after a drop took this receiver's bit (and another
    // receiver the bit): the drop moved the epoch or cleared the note before that.
    if (!place_unchanged(rec_)) return false;
    const int64_t len = int64_t(record.remain) + int64_t(kSlotPayload);
    if (!record.chunk || len <= 0 || len > int64_t(INT32_MAX)) return true;
    std::memcpy(&id_, record.payload, sizeof(id_));
    size_ = size_t(len);
    own_ = rec_.own_bit;
    note_hold(*rec_.pools, id_, size_, rec_.tag, own_);
    noted_ = true;
    return true;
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

// A chunk message: read in place, or a copy. Empty with *lost set when it cannot be had, and
// with *dropped set too when this receiver's bit has gone from the chunk's reader set, or its
// place while it copied: someone took it as dropped, and the chunk may be another message's.
buffer take_chunk(conn_record& rec, const msg_record& record, size_t len, hold_note& note,
                  bool* lost, bool* dropped) {
  int32_t id = 0;
  std::memcpy(&id, record.payload, sizeof(id));
  void* data = find_storage(*rec.pools, id, len);
  *lost = true;
  if (!data) {
    IPC_TRACE(stdout, "fail: shm::handle for large message. msg_id: %zd, buf_id: %zd, size: %zd\n",
              ssize_t(record.msg_id), ssize_t(id), ssize_t(len));
    return {};
  }
  const uint32_t readers = storage_readers(*rec.pools, id, len);
  if (!(readers & rec.own_bit)) {
    *dropped = true;
    return {};
  }
  // A receiver of another make lets go of a chunk keeping only the bits of the receivers that
  // were connected when it got the message: should this one have been dropped by then, that
  // takes its bit while it still reads, and the chunk may go to another message. When such a
  // receiver shares the message, it is copied, and kept only when this receiver was not
  // dropped meanwhile (which no receiver of ours does to another).
  if (readers & ~bits_of_ours(rec, readers)) {
    auto* bytes = static_cast<uint8_t*>(std::malloc(len));
    if (bytes) std::memcpy(bytes, data, len);
    const bool whole = (storage_readers(*rec.pools, id, len) & rec.own_bit) && confirm_place(rec);
    recycle_storage(*rec.pools, id, len, rec.tag, rec.own_bit);
    *dropped = !whole;
    if (!bytes || !whole) {
      std::free(bytes);
      return {};
    }
    *lost = false;
    return buffer(bytes, len, free_bytes, nullptr);
  }
  auto* hold = new (std::nothrow) chunk_hold{rec.pools, id, len, rec.tag, rec.own_bit};
  if (!hold) {
    IPC_TRACE(stdout, "fail: ipc::mem::alloc<recycle_t>.\n");
    recycle_storage(*rec.pools, id, len, rec.tag, rec.own_bit);
    return {};
  }
  note.keep();  // the buffer lets go of the chunk, and of the note with it
  *lost = false;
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

std::string ring_object_name(std::string_view channel) {
  return "__QU_CONN__64__8__" + std::string(channel);
}

std::string notes_object_name(std::string_view channel) {
  return "__RX_NOTE__" + std::string(channel);
}

uint32_t channel_tag(std::string_view name, bool global) {
  uint32_t h = global ? 0x811C9DC5u : 0x01000193u;  // FNV-1a
  for (unsigned char c : name) h = (h ^ c) * 0x01000193u;
  h &= 0x7FFFFFFFu;
  return h ? h : 1;
}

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
    rec.receiving = true;
    rec.cc.notify();
    return true;
  }
  leave(rec);
  rec.receiving = false;
  if (!rec.ring) return false;
  rec.ready = true;
  return true;
}

void disconnect(handle_t h) {
  if (!h) return;
  leave(*h);
  h->receiving = false;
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

buffer recv(handle_t h, uint32_t timeout_ms, recv_report* report) {
  if (report) *report = recv_report{};
  if (!h) {
    IPC_TRACE(stderr, "fail: recv, queue_of(h) == nullptr\n");
    return {};
  }
  conn_record& rec = *h;
  if (!rec.ring || !rec.receiving) return {};
  const Deadline deadline = DeadlineAfter(timeout_ms);
  for (;;) {
    if (rec.quit.load()) return {};
    if (rec.own_bit == 0 && !join(rec)) return {};  // all places taken: the next recv tries again
    msg_record record;
    pop_result result = pop_result::empty;
    hold_note note(rec);
    auto attempt = [&] {
      map_known_pools(*rec.pools);
      // The slots before the cursor first: their writers may have counted this receiver.
      if (!rec.past.empty() && !look_back(rec)) return false;
      // A force push ran since this receiver's note, or a drop of ours cleared it: no reading
      // on before it knows that it was not dropped (a force push that dropped everybody leaves
      // nothing else to tell by).
      if (!place_unchanged(rec) && !confirm_place(rec)) {
        result = pop_result::dropped;
        return true;
      }
      result = ring_pop(*rec.ring, rec.cursor, rec.own_bit, record, &note);
      if (result != pop_result::ok) note.forget();
      return result != pop_result::empty;
    };
    if (!rec.rd.wait_for(attempt, deadline)) return {};
    if (rec.quit.load() || rec.rd.quitting()) return {};
    if (result == pop_result::empty || result == pop_result::skipped ||
        result == pop_result::unconfirmed)
      continue;
    if (result == pop_result::dropped || result == pop_result::lapped) {
      if (report) ++report->drops;
      rejoin(rec, result);
      continue;
    }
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
    bool lost = false, dropped = false;
    buffer out = record.chunk ? take_chunk(rec, record, size_t(len), note, &lost, &dropped)
                              : take_fragment(rec, record, size_t(len), &lost);
    if (!out.empty()) return out;
    // A message this receiver cannot have is told as a drop too: what the caller gets next
    // does not follow on from what it had.
    if (lost && report) ++report->drops;
    if (dropped) rejoin(rec, pop_result::dropped);
  }
}

void quit_recv(handle_t h) {
  if (!h) return;
  h->quit.store(true);
  h->rd.quit();
}

}  // namespace ipc
