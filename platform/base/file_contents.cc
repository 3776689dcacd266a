/*
 * Whole-file reads and an atomic replace built on plain POSIX calls. The readers differ in how
 * they open: ReadFileBytes opens anything, ReadRegularFile opens without blocking and checks the
 * type on the descriptor, and ReadFileNoFollow goes through OpenNoFollow. These three end in
 * ReadAllAndClose, which closes the descriptor but keeps the read's errno. UnreadableCause looks
 * at a path again after a failure to put the cause in words. ReplaceFileContents writes a hidden
 * sibling through WriteAll, flushes it, and renames it over the target.
 */
#include "platform/base/file_contents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/base/open_no_follow.h"

namespace platform {

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // On EINTR nothing was written, so the same write is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // A write of zero bytes would loop forever, so it is reported as EIO.
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

std::string UnreadableCause(const std::filesystem::path& path) {
  struct stat st {};
  // stat follows links, so a link to a folder reports the folder.
  if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "it is a folder";
  if (!S_ISREG(st.st_mode)) return "it is no regular file";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  char byte = 0;
  ssize_t n;
  // One byte is read just to see whether reading fails. The loop body is empty because only the
  // EINTR retry matters.
  while ((n = ::read(fd, &byte, 1)) < 0 && errno == EINTR) {
  }
  const int error = errno;
  ::close(fd);
  // An n of 0 or 1 means the read works now, so the generic text is returned.
  return n < 0 ? std::strerror(error) : "it could not be read to its end";
}

std::optional<std::string> ReadFirstLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

namespace {

// All bytes from `fd`, which it closes; nullopt with errno set when a read fails.
std::optional<std::string> ReadAllAndClose(int fd) {
  std::string bytes;
  char chunk[64 * 1024];
  ssize_t n;
  // Reading runs until end of file (n of 0). EINTR retries, and any other error leaves the loop
  // with n below 0.
  while ((n = ::read(fd, chunk, sizeof(chunk))) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  // errno is saved before close, which may change it, and is put back for the caller.
  const int err = errno;
  ::close(fd);
  if (n < 0) {
    errno = err;
    return std::nullopt;
  }
  return bytes;
}

}  // namespace

std::optional<std::string> ReadInputUpTo(const std::string& path, size_t limit,
                                         std::string* cause) {
  const auto fail = [cause](std::string why) -> std::optional<std::string> {
    if (cause != nullptr) *cause = std::move(why);
    return std::nullopt;
  };
  const bool standard_input = path == "-";
  const int fd = standard_input ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  std::string bytes;
  char chunk[64 * 1024];
  int error = 0;
  // Reading continues while at most `limit` bytes are held. With limit 10, a 10-byte file loops
  // once more, reads 0 and passes; an 11-byte file leaves the loop and fails below.
  while (bytes.size() <= limit) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // A negative n records errno before the break; an n of 0 is end of input.
    if (n < 0) error = errno;
    if (n <= 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  // The standard input is left open for the rest of the program.
  if (!standard_input) ::close(fd);
  // Reading a folder opened O_RDONLY fails with EISDIR, which gets the same words UnreadableCause
  // uses.
  if (error != 0) return fail(error == EISDIR ? "it is a folder" : std::strerror(error));
  if (bytes.size() > limit) return fail("it holds more than " + std::to_string(limit) + " bytes");
  return bytes;
}

std::optional<std::string> ReadFileBytes(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return ReadAllAndClose(fd);
}

std::optional<std::string> ReadRegularFile(const std::filesystem::path& path, std::string* cause,
                                           unsigned* permissions) {
  // Opened without waiting (a FIFO put there after the look would block an open), then looked
  // at through the descriptor that is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  std::optional<std::string> bytes;
  // The type is checked on the opened descriptor, not on the name, so the file checked is the file
  // read.
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (permissions != nullptr) *permissions = st.st_mode & 07777;
    bytes = ReadAllAndClose(fd);
  } else if (fd >= 0) {
    ::close(fd);
  }
  // The cause comes from a second look at the path, so it describes the path as it is now.
  if (!bytes && cause != nullptr) *cause = UnreadableCause(path);
  return bytes;
}

std::optional<std::string> ReadFileNoFollow(const std::filesystem::path& path, int* error) {
  const int fd = OpenNoFollow(path, O_RDONLY);
  std::optional<std::string> bytes = fd < 0 ? std::nullopt : ReadAllAndClose(fd);
  // errno still holds the error from the open or the read, because ReadAllAndClose restores it
  // after close.
  if (!bytes && error != nullptr) *error = errno;
  return bytes;
}

int ReplaceFileContents(const std::filesystem::path& path, std::string_view bytes,
                        unsigned permissions) {
  // The sibling's name keeps within the file system's limit on a name whatever `path`'s is:
  // a name near that limit would otherwise make every replacement fail.
  constexpr size_t kAddedBytes = sizeof(".") - 1 + sizeof(".XXXXXX") - 1;
  // For example, with NAME_MAX 255, kAddedBytes is 1 + 7 = 8, so a 250-byte name is cut to 247 and
  // "." + 247 + ".XXXXXX" is exactly 255 bytes.
  std::string stem = path.filename().string();
  if (stem.size() + kAddedBytes > NAME_MAX) stem.resize(NAME_MAX - kAddedBytes);
  std::filesystem::path temp = path;
  temp.replace_filename("." + stem + ".XXXXXX");
  std::string temp_name = temp.string();
  // mkostemp replaces the X's in temp_name in place and creates the file exclusively.
  const int fd = ::mkostemp(temp_name.data(), O_CLOEXEC);
  if (fd < 0) return errno;

  // Each step runs only if all earlier steps succeeded. close always runs, but its error counts
  // only when nothing failed before it.
  int err = ::fchmod(fd, static_cast<mode_t>(permissions)) != 0 ? errno : 0;
  if (err == 0) err = WriteAll(fd, bytes);
  // The bytes are flushed before the rename, so the name is only switched to data already on the
  // disk.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp_name.c_str(), path.c_str()) != 0) err = errno;
  // On any failure the sibling is removed, and since rename is the last step, `path` keeps its old
  // bytes.
  if (err != 0) ::unlink(temp_name.c_str());
  return err;
}

}  // namespace platform
