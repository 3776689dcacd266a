#include "platform/base/open_no_follow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace platform {

int OpenNoFollow(const std::filesystem::path& path, int flags, mode_t mode) {
  // Non-blocking only while opening: a FIFO at the name must not hang the open. Truncation
  // waits until the file is known to be a regular file of a single name.
  const int fd =
      ::open(path.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0) return -1;
  struct stat st {};
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    err = EINVAL;
  } else if ((flags & O_ACCMODE) != O_RDONLY && st.st_nlink > 1) {
    // A second name of the file may be a hard link planted to someone else's file.
    err = EMLINK;
  } else if ((flags & O_NONBLOCK) == 0 &&
             ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    err = errno;
  } else if ((flags & O_TRUNC) != 0 && ::ftruncate(fd, 0) != 0) {
    err = errno;
  }
  if (err == 0) return fd;
  ::close(fd);
  errno = err;
  return -1;
}

std::FILE* FOpenNoFollow(const std::filesystem::path& path, const char* mode, mode_t create_mode) {
  const std::string_view m = mode ? mode : "";
  const bool plus = m.find('+') != std::string_view::npos;
  int flags = 0;
  if (m.empty()) {
    errno = EINVAL;
    return nullptr;
  }
  switch (m.front()) {
    case 'r':
      flags = plus ? O_RDWR : O_RDONLY;
      break;
    case 'w':
      flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      break;
    default:
      errno = EINVAL;
      return nullptr;
  }
  if (m.find_first_not_of("rwab+", 1) != std::string_view::npos) {
    errno = EINVAL;
    return nullptr;
  }
  const int fd = OpenNoFollow(path, flags, create_mode);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, mode);
  if (file == nullptr) {
    const int err = errno;
    ::close(fd);
    errno = err;
  }
  return file;
}

const char* NoFollowRefusalText(int err) {
  switch (err) {
    case ELOOP:
      return "link";
    case EINVAL:
      return "not a regular file";
    case EMLINK:
      return "more than one name";
    default:
      return std::strerror(err);
  }
}

bool IsNoFollowRefusal(int err) { return err == ELOOP || err == EINVAL || err == EMLINK; }

}  // namespace platform
