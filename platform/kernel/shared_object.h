// One kernel object as this process holds it: a POSIX shared-memory file, its first page (the
// shared header below) mapped, and a shared lock that marks this process as a holder.
//
// Cross-process protocol, on the shared-memory file of a named object (open file description
// locks, which the kernel drops when the holder's descriptor goes, also on SIGKILL):
// - byte 0, exclusive: taken for the short time of a create, open or last close, so those steps
//   of different processes never interleave; nobody waits for it beyond a bound, and only after
//   the file was found to be ours (the desktop user's or root's, mode 0600): a file planted by
//   another user is refused at once with ERROR_ACCESS_DENIED, whatever locks it holds;
// - byte 1, shared: held by every holder for as long as it holds the object. Whoever can take it
//   exclusively (under byte 0) knows that no live holder exists: a creator then starts the object
//   afresh from zeroed memory, an opener reports "not found" and removes the stale file, and the
//   last closer removes the file; except for an object whose header says "kept": the last
//   closer leaves it, and the next creator or opener takes it over as it is (clearing the mark). A file removed while another process waited for byte 0 is
//   detected by its link count, and that process starts again with the name.
//
// Within one process each named object is held once (one descriptor, one mapping), whatever the
// number of handles; handles and views share it through std::shared_ptr. The process-wide table
// of held names is never locked across a wait on another process.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform::kernel_detail {

enum class ObjectType : uint32_t { kMutex = 1, kSemaphore = 2, kEvent = 3, kFileMapping = 4 };

// Futex words (int32) are changed with std::atomic_ref only.
struct SemaphoreState {
  int32_t count;
  int32_t maximum;
  int32_t waiters;  // threads, in any process, that may be asleep on `count`
};

struct EventState {
  int32_t signalled;
  int32_t manual_reset;
  int32_t waiters;  // threads, in any process, that may be asleep on `signalled`
};

// The first page of every object. All-zero is "not yet set up".
struct SharedHeader {
  uint32_t magic;
  uint32_t type;       // ObjectType
  uint64_t data_size;  // file mapping: the size its creator asked for
  union {
    pthread_mutex_t mutex;  // robust, recursive, process-shared
    SemaphoreState semaphore;
    EventState event;
  };
  // Non-zero: its last holder let it stay for the next process that opens or creates its name,
  // contents and all (KeepForNextHolder), instead of removing it.
  uint32_t kept;
};

class KernelObject : public std::enable_shared_from_this<KernelObject> {
 public:
  KernelObject(std::string shm_name, int fd, SharedHeader* header, ObjectType type);
  ~KernelObject();
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

  ObjectType type() const { return type_; }
  SharedHeader& header() const { return *header_; }
  int fd() const { return fd_; }
  // Where the data of a file mapping starts in the file: right after the header page.
  static size_t DataOffset();

  // Removes the object's name when no other holder exists anywhere; otherwise gives up this
  // process's hold. Called when the object goes (its last handle or view, or process exit);
  // the record's memory stays usable.
  void RemoveNameIfLastHolder();

  // Whether another process (or another description of the file) holds the object now.
  // Never waits. False for an unnamed object.
  bool HeldElsewhere() const;
  // Should this process be the object's last holder when it lets go, the object stays, unheld,
  // for the next one (KeepForNextHolder). False for an unnamed object.
  bool KeepForNextHolder();

  // Shared state that no correct holder can produce (a semaphore count outside 0..maximum, ...)
  // is damage, from a stray write or a hostile process of the same user: waits treat it as
  // "not signalled" and keep to their deadlines. Written to the standard error stream once
  // per object.
  void ReportDamage(const char* what);

  // Mutex ownership within this process, changed only by the thread that owns the mutex (so the
  // shared mutex itself guards them).
  std::atomic<pid_t> owner_tid{0};  // read by any thread to tell "not the owner"
  uint32_t owner_depth = 0;
  // While a thread here owns the mutex a process-wide registry keeps this object mapped:
  // unmapping a robust mutex that sits on a thread's robust list would corrupt that list.
  // Called by the owning thread only; Unpin returns the reference to drop outside any lock.
  void Pin();
  std::shared_ptr<KernelObject> Unpin();

 private:
  const std::string shm_name_;  // empty for an unnamed object
  const int fd_;
  SharedHeader* const header_;
  const ObjectType type_;
  const pid_t holder_pid_;
  bool pinned_ = false;  // guarded like owner_depth
  std::atomic<bool> keep_{false};
  std::atomic<bool> damage_reported_{false};
};

// Maps `length` bytes of the object file `fd` at `offset` (MAP_SHARED); MAP_FAILED with errno on
// failure. The mapping goes through an open file description of its own, so the holder lock on
// `fd` ends with the holder's descriptors: a mapping keeps its description alive until the
// address space is torn down, which for a killed process may come a moment after it was reaped
// (whoever reads its /proc files holds the address space meanwhile), and a dead holder would
// still look alive to the next process.
void* MapObjectFile(int fd, size_t length, int protection, off_t offset);

struct Acquired {
  std::shared_ptr<KernelObject> object;  // null on failure
  bool created = false;                  // false: an existing object was opened
  uint32_t error = 0;                    // Win32 error on failure
};

// Sets up a fresh object; runs while no other process can reach it. Zero-filled memory.
using Initializer = std::function<void(KernelObject&)>;

// Create-or-open. `data_size` is used by file mappings only.
Acquired CreateObject(std::wstring_view name, ObjectType type, uint64_t data_size,
                      const Initializer& init);
// Open only; ERROR_FILE_NOT_FOUND when no live holder exists.
// Both: ERROR_ACCESS_DENIED for another user's file, ERROR_TIMEOUT when a create, open or close
// of another process kept the name locked past the bound.
Acquired OpenObject(std::wstring_view name, ObjectType type);

// Removes the object file `file_name` (in /dev/shm) when no live process holds it, as an opener
// would, and a file a creator left unpublished when that creator is gone. Leaves alone a file
// that is held, being created, opened or closed right now, or not ours. Never waits.
bool RemoveIfUnheld(const std::string& file_name);

// What the end of this process does for the objects it still holds: the names of those it is
// the last holder of are removed, its hold on the others is given up; mappings and descriptors
// stay, so threads still running meet no unmapped memory. Run at a normal exit, and by
// ReleaseObjectsBeforeSignalEnd.
void RemoveNamesHeldLast();

}  // namespace platform::kernel_detail
