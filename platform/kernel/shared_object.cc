#include "platform/kernel/shared_object.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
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
constexpr const char* kShmFolder = "/dev/shm";

// Named objects, one record per name that this process holds. Never destroyed: records may be
// released by other statics' destructors at exit.
struct ObjectTable {
  std::mutex mutex;
  std::unordered_map<std::string, std::weak_ptr<KernelObject>> objects;  // guarded by mutex
};

ObjectTable& Table() {
  static auto* table = new ObjectTable;
  return *table;
}

size_t PageSize() {
  static const size_t size = size_t(sysconf(_SC_PAGESIZE));
  return size;
}

std::string PathOf(const std::string& shm_name) { return kShmFolder + shm_name; }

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

bool SetLock(int fd, short type, off_t byte, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EINTR) return false;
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

// Creates an empty file under a private name, gives it to the desktop user with mode 0600 and
// only then links it under `path`, so nobody ever sees the name with another owner or mode.
// Returns the descriptor, or -1 with errno (EEXIST: someone else published the name first).
int PublishEmptyFile(const std::string& path) {
  static std::atomic<uint64_t> counter{0};
  const std::string temp = std::string(kShmFolder) + "/mirolan-k-new-" + std::to_string(getpid()) +
                           "-" + std::to_string(counter.fetch_add(1));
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
  if (!SetLock(fd.get(), F_RDLCK, kHolderLockByte, false)) return Failure(ErrorFromErrno(errno));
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

// Opens the file of `shm_name` when it exists, else (when `create`) publishes a new one.
// Returns -1 with *error set, or -2 when the attempt should be repeated.
int OpenOrPublish(const std::string& path, bool create, uint32_t* error) {
  int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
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

// The cross-process protocol of shared_object.h for one name. Called under the table's mutex.
Acquired AcquireNamed(const std::string& shm_name, ObjectType type, bool create, uint64_t data_size,
                      const Initializer& init) {
  const std::string path = PathOf(shm_name);
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    uint32_t error = ERROR_SUCCESS;
    const int raw = OpenOrPublish(path, create, &error);
    if (raw == -2) continue;
    if (raw < 0) return Failure(error);
    UniqueFd fd(raw);

    if (!SetLock(fd.get(), F_WRLCK, kCreateLockByte, true)) return Failure(ErrorFromErrno(errno));
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return Failure(ErrorFromErrno(errno));
    if (st.st_nlink == 0) continue;  // its last holder removed it while we waited
    if (uint32_t refused = CheckOwnership(st)) return Failure(refused);

    Acquired out;
    if (SetLock(fd.get(), F_WRLCK, kHolderLockByte, false)) {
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
      SetLock(out.object->fd(), F_RDLCK, kHolderLockByte, false);
      SetLock(out.object->fd(), F_UNLCK, kCreateLockByte, false);
      return out;
    }
    out = JoinLive(shm_name, fd, type);
    if (out.object) SetLock(out.object->fd(), F_UNLCK, kCreateLockByte, false);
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
// still owned) go away as on Windows: when this process is their last holder their names are
// removed now, while mappings and descriptors stay until the process is gone, so threads still
// running meet no unmapped memory.
class ExitHook {
 public:
  ~ExitHook() {
    std::vector<std::shared_ptr<KernelObject>> held;
    {
      ObjectTable& table = Table();
      std::lock_guard lock(table.mutex);
      for (auto& [name, weak] : table.objects)
        if (auto object = weak.lock()) held.push_back(std::move(object));
    }
    for (auto& object : held) object->RemoveNameIfLastHolder();
    // `held` may drop last references: their destructors run here, outside the table's mutex.
  }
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
  std::lock_guard lock(table.mutex);
  auto it = table.objects.find(resolved.shm_name);
  if (it != table.objects.end() && (held = it->second.lock())) {
    if (held->type() != type) return Failure(ERROR_INVALID_HANDLE);
    Acquired out;
    out.object = std::move(held);
    return out;
  }
  Acquired out = AcquireNamed(resolved.shm_name, type, create, data_size, init);
  if (out.object) table.objects[resolved.shm_name] = out.object;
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
      if (it != table.objects.end() && it->second.expired()) table.objects.erase(it);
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
  if (!SetLock(fd_, F_WRLCK, kCreateLockByte, true)) return;
  struct stat st {};
  if (fstat(fd_, &st) == 0 && st.st_nlink > 0 && SetLock(fd_, F_WRLCK, kHolderLockByte, false)) {
    unlink(PathOf(shm_name_).c_str());
    SetLock(fd_, F_RDLCK, kHolderLockByte, false);
  } else {
    // Another holder is there: this one lets go now, still under byte 0, so that a holder
    // letting go at the same moment (processes ending together) finds itself the last one
    // and removes the name, instead of both leaving it behind.
    SetLock(fd_, F_UNLCK, kHolderLockByte, false);
  }
  SetLock(fd_, F_UNLCK, kCreateLockByte, false);
}

size_t KernelObject::DataOffset() { return PageSize(); }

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
