#include "platform/kernel/shared_object.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/win32_error.h"
#include "platform/kernel/object_name.h"
#include "platform/machine/desktop_user.h"

namespace platform::kernel_detail {
namespace {

constexpr uint32_t kMagic = 0x314F4B4D;  // "MKO1"
constexpr off_t kCreateLockByte = 0;
constexpr off_t kHolderLockByte = 1;
// A name can only be lost to other processes' removals a few times in a row; more means
// something else is wrong with the folder.
constexpr int kMaxAttempts = 1000;
// Between the object's name and "<pid>-<n>" in the name of a file not yet published.
constexpr const char* kUnpublishedMark = ".new-";
// Byte 0 is held only for the few steps of a create, open or last close. Whoever holds it
// longer is stopped, stuck or hostile: a create or open gives up after this long (all of its
// waits together), a last close lets go of its hold without removing the name.
constexpr std::chrono::milliseconds kCreateLockBound{2000};

// Named objects, one record per name that this process holds. Never destroyed: records may be
// released by other statics' destructors at exit.
struct ObjectEntry {
  std::weak_ptr<KernelObject> object;
  // A thread of this process is creating or opening the name, outside the table's lock; others
  // that want the same name wait for it on `settled`, so each name stays held once.
  bool pending = false;
};

struct ObjectTable {
  std::mutex mutex;
  std::condition_variable settled;
  std::unordered_map<std::string, ObjectEntry> objects;  // guarded by mutex
};

ObjectTable& Table() {
  static auto* table = new ObjectTable;
  return *table;
}

size_t PageSize() {
  static const size_t size = size_t(sysconf(_SC_PAGESIZE));
  return size;
}

std::string PathOf(const std::string& shm_name) { return kObjectFolder + shm_name; }

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// An open file description lock of `type` on one byte; `command` F_OFD_SETLK or F_OFD_GETLK
// (which fills in a conflicting lock, or F_UNLCK). Never waits: every wait for a byte is
// bounded by its caller.
bool ByteLock(int fd, int command, short type, off_t byte, short* found = nullptr) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  for (;;) {
    if (fcntl(fd, command, &lock) == 0) {
      if (found) *found = lock.l_type;
      return true;
    }
    if (errno != EINTR) return false;
  }
}

bool SetLock(int fd, short type, off_t byte) { return ByteLock(fd, F_OFD_SETLK, type, byte); }

using LockClock = std::chrono::steady_clock;

// Takes byte 0 exclusively, trying until `until`: false with errno ETIMEDOUT when it stayed
// taken, or another errno. Polls with a growing pause rather than blocking in the kernel, so no
// holder, stopped or hostile, can keep this thread beyond its bound.
bool LockCreateByte(int fd, LockClock::time_point until) {
  auto pause = std::chrono::microseconds(20);
  for (;;) {
    if (SetLock(fd, F_WRLCK, kCreateLockByte)) return true;
    if (errno != EAGAIN && errno != EACCES) return false;
    const auto now = LockClock::now();
    if (now >= until) {
      errno = ETIMEDOUT;
      return false;
    }
    std::this_thread::sleep_for(std::min<LockClock::duration>(pause, until - now));
    pause = std::min(pause * 2, std::chrono::microseconds(2000));
  }
}

uint32_t ErrorFromErrno(int err) {
  if (err == ENOSPC || err == EFBIG) return ERROR_NOT_ENOUGH_MEMORY;
  return Win32ErrorFromErrno(err);
}

// Refuses a file that is not ours: planted by another user, or opened up to group or others.
uint32_t CheckOwnership(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
  if ((st.st_mode & 077) != 0) return ERROR_ACCESS_DENIED;
  const uid_t owner = st.st_uid;
  if (owner != 0 && owner != geteuid() && owner != CurrentDesktopUser().uid) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

// Creates an empty file under a private name (the object's own name and kUnpublishedMark, so it
// counts among its root's objects), gives it to the desktop user with mode 0600 and
// only then links it under `path`, so nobody ever sees the name with another owner or mode.
// Returns the descriptor, or -1 with errno (EEXIST: someone else published the name first).
int PublishEmptyFile(const std::string& path) {
  static std::atomic<uint64_t> counter{0};
  const std::string temp = path + kUnpublishedMark + std::to_string(getpid()) + "-" +
                           std::to_string(counter.fetch_add(1));
  UniqueFd fd(open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return -1;
  int err = 0;
  if (fchmod(fd.get(), 0600) != 0) err = errno;
  if (!err && geteuid() == 0) {
    const DesktopUser user = CurrentDesktopUser();
    if (user.uid != 0 && fchown(fd.get(), user.uid, user.gid) != 0) err = errno;
  }
  if (!err && link(temp.c_str(), path.c_str()) != 0) err = errno;
  unlink(temp.c_str());
  if (err) {
    errno = err;
    return -1;
  }
  return fd.release();
}

SharedHeader* MapHeader(int fd) {
  void* address = MapObjectFile(fd, PageSize(), PROT_READ | PROT_WRITE, 0);
  return address == MAP_FAILED ? nullptr : static_cast<SharedHeader*>(address);
}

// Sizes a fresh object's file: the header page, then the data rounded up to whole pages (views
// may touch the tail of their last page). Memory is reserved now where the file system can.
uint32_t SizeFreshFile(int fd, ObjectType type, uint64_t data_size) {
  const uint64_t page = PageSize();
  uint64_t total = page;
  if (type == ObjectType::kFileMapping) {
    constexpr uint64_t kLimit = uint64_t(1) << 46;
    if (data_size > kLimit) return ERROR_NOT_ENOUGH_MEMORY;
    total += (data_size + page - 1) / page * page;
  }
  if (ftruncate(fd, 0) != 0) return ErrorFromErrno(errno);
  if (fallocate(fd, 0, 0, off_t(total)) == 0) return ERROR_SUCCESS;
  if (errno != EOPNOTSUPP) return ErrorFromErrno(errno);
  return ftruncate(fd, off_t(total)) == 0 ? ERROR_SUCCESS : ErrorFromErrno(errno);
}

Acquired Failure(uint32_t error) {
  Acquired out;
  out.error = error;
  return out;
}

// Sets up a fresh object in `fd`, which holds byte 0 and byte 1 exclusively.
Acquired StartFresh(const std::string& shm_name, UniqueFd& fd, ObjectType type, uint64_t data_size,
                    const Initializer& init) {
  if (uint32_t error = SizeFreshFile(fd.get(), type, data_size)) return Failure(error);
  SharedHeader* header = MapHeader(fd.get());
  if (!header) return Failure(ErrorFromErrno(errno));
  header->type = uint32_t(type);
  header->data_size = data_size;
  auto object = std::make_shared<KernelObject>(shm_name, fd.release(), header, type);
  init(*object);
  std::atomic_ref<uint32_t>(header->magic).store(kMagic, std::memory_order_release);
  Acquired out;
  out.object = std::move(object);
  out.created = true;
  return out;
}

// Joins a live object in `fd`, which holds byte 0.
Acquired JoinLive(const std::string& shm_name, UniqueFd& fd, ObjectType type) {
  if (!SetLock(fd.get(), F_RDLCK, kHolderLockByte)) return Failure(ErrorFromErrno(errno));
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return Failure(ErrorFromErrno(errno));
  if (size_t(st.st_size) < PageSize()) return Failure(ERROR_INVALID_HANDLE);
  SharedHeader* header = MapHeader(fd.get());
  if (!header) return Failure(ErrorFromErrno(errno));
  if (std::atomic_ref<uint32_t>(header->magic).load(std::memory_order_acquire) != kMagic ||
      header->type != uint32_t(type)) {
    munmap(header, PageSize());
    return Failure(ERROR_INVALID_HANDLE);
  }
  Acquired out;
  out.object = std::make_shared<KernelObject>(shm_name, fd.release(), header, type);
  return out;
}

// Takes over an object that its last holder left for the next one (SharedHeader::kept), as it
// is; `fd` holds bytes 0 and 1 exclusively. Null for any other file (the caller starts afresh).
Acquired TakeOverKept(const std::string& shm_name, UniqueFd& fd, ObjectType type) {
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || size_t(st.st_size) < PageSize()) return {};
  SharedHeader* header = MapHeader(fd.get());
  if (!header) return {};
  if (std::atomic_ref<uint32_t>(header->magic).load(std::memory_order_acquire) != kMagic ||
      header->type != uint32_t(type) || std::atomic_ref<uint32_t>(header->kept).load() == 0 ||
      (type == ObjectType::kFileMapping &&
       uint64_t(st.st_size) < PageSize() + header->data_size)) {
    munmap(header, PageSize());
    return {};
  }
  std::atomic_ref<uint32_t>(header->kept).store(0);
  Acquired out;
  out.object = std::make_shared<KernelObject>(shm_name, fd.release(), header, type);
  return out;
}

// Opens the file of `shm_name` when it exists, else (when `create`) publishes a new one.
// Returns -1 with *error set, or -2 when the attempt should be repeated. A file that is not
// ours is refused here, before anything waits for a lock that its owner may hold for ever.
int OpenOrPublish(const std::string& path, bool create, uint32_t* error) {
  int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st {};
    uint32_t refused = fstat(fd, &st) == 0 ? CheckOwnership(st) : ErrorFromErrno(errno);
    if (refused == ERROR_SUCCESS) return fd;
    close(fd);
    *error = refused;
    return -1;
  }
  if (errno != ENOENT || !create) {
    *error = ErrorFromErrno(errno);
    return -1;
  }
  fd = PublishEmptyFile(path);
  if (fd >= 0) return fd;
  if (errno == EEXIST) return -2;
  *error = ErrorFromErrno(errno);
  return -1;
}

// The cross-process protocol of shared_object.h for one name. Called without the table's mutex
// (the name is marked pending there), since it may wait for other processes.
Acquired AcquireNamed(const std::string& shm_name, ObjectType type, bool create, uint64_t data_size,
                      const Initializer& init) {
  const std::string path = PathOf(shm_name);
  const auto until = LockClock::now() + kCreateLockBound;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    uint32_t error = ERROR_SUCCESS;
    const int raw = OpenOrPublish(path, create, &error);
    if (raw == -2) continue;
    if (raw < 0) return Failure(error);
    UniqueFd fd(raw);

    if (!LockCreateByte(fd.get(), until)) return Failure(ErrorFromErrno(errno));
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return Failure(ErrorFromErrno(errno));
    if (st.st_nlink == 0) continue;  // its last holder removed it while we waited
    if (uint32_t refused = CheckOwnership(st)) return Failure(refused);

    Acquired out;
    if (SetLock(fd.get(), F_WRLCK, kHolderLockByte)) {
      out = TakeOverKept(shm_name, fd, type);
      if (out.object) {
        SetLock(out.object->fd(), F_RDLCK, kHolderLockByte);
        SetLock(out.object->fd(), F_UNLCK, kCreateLockByte);
        return out;
      }
      if (!create) {
        unlink(path.c_str());  // left by holders that died; nobody can be using it
        return Failure(ERROR_FILE_NOT_FOUND);
      }
      out = StartFresh(shm_name, fd, type, data_size, init);
      if (!out.object) {
        unlink(path.c_str());  // no holder anywhere: leave no empty file behind (no room, ...)
        return out;
      }
      // Downgrading keeps the hold without a gap; then let the next process in.
      SetLock(out.object->fd(), F_RDLCK, kHolderLockByte);
      SetLock(out.object->fd(), F_UNLCK, kCreateLockByte);
      return out;
    }
    out = JoinLive(shm_name, fd, type);
    if (out.object) SetLock(out.object->fd(), F_UNLCK, kCreateLockByte);
    return out;
  }
  return Failure(ERROR_BUSY);
}

}  // namespace

void* MapObjectFile(int fd, size_t length, int protection, off_t offset) {
  // The same file, opened anew (also a memfd, which has no name elsewhere). Without /proc the
  // mapping shares `fd`'s description: correct, only slower to let go after a kill.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  UniqueFd own(open(self.c_str(), O_RDWR | O_CLOEXEC));
  return mmap(nullptr, length, protection, MAP_SHARED, own.get() >= 0 ? own.get() : fd, offset);
}

namespace {

Acquired AcquireUnnamed(ObjectType type, uint64_t data_size, const Initializer& init) {
  UniqueFd fd(memfd_create("mirolan-kernel", MFD_CLOEXEC));
  if (fd.get() < 0) return Failure(ErrorFromErrno(errno));
  return StartFresh(std::string(), fd, type, data_size, init);
}

// At a normal exit the objects that this process still holds (handles never closed, a mutex
// still owned) go away as on Windows.
class ExitHook {
 public:
  ~ExitHook() { RemoveNamesHeldLast(); }
};

Acquired Acquire(std::wstring_view name, ObjectType type, bool create, uint64_t data_size,
                 const Initializer& init) {
  static ExitHook exit_hook;
  const ObjectName resolved = ResolveObjectName(name);
  if (resolved.error) return Failure(resolved.error);
  if (resolved.shm_name.empty()) {
    if (!create) return Failure(ERROR_INVALID_PARAMETER);
    return AcquireUnnamed(type, data_size, init);
  }

  ObjectTable& table = Table();
  // Declared before the lock: should it hold the last reference, the record's destructor (which
  // takes the table's mutex) runs after the lock is released.
  std::shared_ptr<KernelObject> held;
  std::unique_lock lock(table.mutex);
  for (;;) {
    ObjectEntry& entry = table.objects[resolved.shm_name];
    if ((held = entry.object.lock())) {
      if (held->type() != type) return Failure(ERROR_INVALID_HANDLE);
      Acquired out;
      out.object = std::move(held);
      return out;
    }
    if (!entry.pending) {
      entry.pending = true;
      break;
    }
    table.settled.wait(lock);  // bounded: the other thread's acquire is
  }
  lock.unlock();
  Acquired out = AcquireNamed(resolved.shm_name, type, create, data_size, init);
  lock.lock();
  auto it = table.objects.find(resolved.shm_name);
  it->second.pending = false;
  if (out.object) {
    it->second.object = out.object;
  } else if (it->second.object.expired()) {
    table.objects.erase(it);
  }
  table.settled.notify_all();
  return out;
}

}  // namespace

KernelObject::KernelObject(std::string shm_name, int fd, SharedHeader* header, ObjectType type)
    : shm_name_(std::move(shm_name)),
      fd_(fd),
      header_(header),
      type_(type),
      holder_pid_(getpid()) {}

KernelObject::~KernelObject() {
  munmap(header_, PageSize());
  if (!shm_name_.empty()) {
    {
      ObjectTable& table = Table();
      std::lock_guard lock(table.mutex);
      auto it = table.objects.find(shm_name_);
      if (it != table.objects.end() && !it->second.pending && it->second.object.expired())
        table.objects.erase(it);
    }
    RemoveNameIfLastHolder();
  }
  close(fd_);  // drops every lock this description held
}

void KernelObject::RemoveNameIfLastHolder() {
  // Under byte 0 no opener is half-way in. A file already removed (by the exit hook, or by
  // nobody else: only the last holder removes) may have a new object under its name by now.
  // A fork()ed child shares this description (and so its locks) with its parent: the name is
  // not the child's to remove.
  if (getpid() != holder_pid_) return;
  if (!LockCreateByte(fd_, LockClock::now() + kCreateLockBound)) {
    // Byte 0 held far too long: let go without removing; a dead holder's name is cleared by
    // the next process that meets it.
    SetLock(fd_, F_UNLCK, kHolderLockByte);
    return;
  }
  struct stat st {};
  if (fstat(fd_, &st) == 0 && st.st_nlink > 0 && SetLock(fd_, F_WRLCK, kHolderLockByte)) {
    // Kept: marked through the file (the header may be unmapped by now) for the next holder.
    const uint32_t kept = 1;
    if (!keep_.load() || pwrite(fd_, &kept, sizeof(kept), offsetof(SharedHeader, kept)) !=
                             ssize_t(sizeof(kept)))
      unlink(PathOf(shm_name_).c_str());
    SetLock(fd_, F_RDLCK, kHolderLockByte);
  } else {
    // Another holder is there: this one lets go now, still under byte 0, so that a holder
    // letting go at the same moment (processes ending together) finds itself the last one
    // and removes the name, instead of both leaving it behind.
    SetLock(fd_, F_UNLCK, kHolderLockByte);
  }
  SetLock(fd_, F_UNLCK, kCreateLockByte);
}

size_t KernelObject::DataOffset() { return PageSize(); }

bool KernelObject::KeepForNextHolder() {
  if (shm_name_.empty()) return false;
  keep_.store(true);
  return true;
}

bool KernelObject::HeldElsewhere() const {
  if (shm_name_.empty()) return false;
  // Locks of this description never conflict with it: any conflict is another holder's.
  short found = F_UNLCK;
  return ByteLock(fd_, F_OFD_GETLK, F_WRLCK, kHolderLockByte, &found) && found != F_UNLCK;
}

void RemoveNamesHeldLast() {
  std::vector<std::shared_ptr<KernelObject>> held;
  {
    ObjectTable& table = Table();
    std::lock_guard lock(table.mutex);
    for (auto& [name, entry] : table.objects)
      if (auto object = entry.object.lock()) held.push_back(std::move(object));
  }
  for (auto& object : held) object->RemoveNameIfLastHolder();
  // `held` may drop last references: their destructors run here, outside the table's mutex.
}

bool RemoveIfUnheld(const std::string& file_name) {
  const std::string path = std::string(kObjectFolder) + "/" + file_name;
  if (const size_t mark = file_name.find(kUnpublishedMark); mark != std::string::npos) {
    // Unlocked while it lives: it is left over only when its creator is gone.
    const pid_t creator =
        pid_t(std::atoi(file_name.c_str() + mark + std::strlen(kUnpublishedMark)));
    if (creator <= 0 || kill(creator, 0) == 0 || errno != ESRCH) return false;
    return unlink(path.c_str()) == 0;
  }
  // What an opener does with a name whose holders died (AcquireNamed), without waiting: a
  // name that is being created, opened or closed is in use.
  UniqueFd fd(open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || CheckOwnership(st) != ERROR_SUCCESS) return false;
  if (!SetLock(fd.get(), F_WRLCK, kCreateLockByte)) return false;
  if (fstat(fd.get(), &st) != 0 || st.st_nlink == 0) return false;
  if (!SetLock(fd.get(), F_WRLCK, kHolderLockByte)) return false;
  return unlink(path.c_str()) == 0;  // the locks go with the descriptor
}

void KernelObject::ReportDamage(const char* what) {
  if (damage_reported_.exchange(true)) return;
  std::fprintf(stderr, "kernel: object %s is damaged: %s\n",
               shm_name_.empty() ? "(unnamed)" : shm_name_.c_str(), what);
}

namespace {

// Objects owned by a thread of this process. Never destroyed; a global rather than a reference
// from each object to itself, so that leak checkers see them as reachable.
struct PinRegistry {
  std::mutex mutex;
  std::unordered_map<KernelObject*, std::shared_ptr<KernelObject>> pins;  // guarded by mutex
};

PinRegistry& Pins() {
  static auto* registry = new PinRegistry;
  return *registry;
}

}  // namespace

void KernelObject::Pin() {
  if (pinned_) return;
  pinned_ = true;
  PinRegistry& registry = Pins();
  std::lock_guard lock(registry.mutex);
  registry.pins.emplace(this, shared_from_this());
}

std::shared_ptr<KernelObject> KernelObject::Unpin() {
  if (!pinned_) return nullptr;
  pinned_ = false;
  PinRegistry& registry = Pins();
  std::lock_guard lock(registry.mutex);
  auto it = registry.pins.find(this);
  if (it == registry.pins.end()) return nullptr;
  auto pin = std::move(it->second);
  registry.pins.erase(it);
  return pin;
}

Acquired CreateObject(std::wstring_view name, ObjectType type, uint64_t data_size,
                      const Initializer& init) {
  return Acquire(name, type, true, data_size, init);
}

Acquired OpenObject(std::wstring_view name, ObjectType type) {
  return Acquire(name, type, false, 0, [](KernelObject&) {});
}

}  // namespace platform::kernel_detail
