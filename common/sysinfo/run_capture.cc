#include "common/sysinfo/run_capture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process/process.h"
#include "platform/process/self_process.h"

namespace {

// Owns one descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Reads what is waiting (at most 1023 bytes a chunk) until the pipe has nothing more now.
// False once the pipe reached its end.
bool Drain(int fd, std::string& out) {
  char chunk[1024];
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return true;
    const ssize_t n = ::read(fd, chunk, sizeof(chunk) - 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    chunk[n] = '\0';
    out.append(chunk);  // up to the chunk's first zero byte
  }
}

}  // namespace

std::string RunAndCapture(const std::filesystem::path& program,
                          const std::vector<std::string>& arguments,
                          std::chrono::milliseconds limit) {
  if (!program.is_absolute()) return {};  // never a name looked up in $PATH
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {};
  Fd read_end(ends[0]);
  Fd write_end(ends[1]);
  Fd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));

  platform::LaunchOptions options;
  options.program = program;
  options.arguments = arguments;
  options.stdin_fd = null_in.get();
  options.stdout_fd = write_end.get();
  options.stderr_fd = write_end.get();
  platform::Process child;
  if (child.Start(options) != 0) return {};
  write_end.Reset();  // only the child writes now, so the pipe ends when it does

  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool open = true;
  for (;;) {
    const bool ended = child.Wait(std::chrono::milliseconds(50));
    if (open) open = Drain(read_end.get(), output);
    if (ended) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      child.Kill(SIGKILL);
      child.Wait();
      if (open) Drain(read_end.get(), output);
      break;
    }
  }
  return output;
}

namespace sysinfo {

std::filesystem::path CompanionProgram(const std::string& name) {
  const std::filesystem::path& self = platform::SelfExePath();
  // Without our own path there is no folder to trust; an empty path never starts anything.
  if (self.empty()) return {};
  return self.parent_path() / name;
}

}  // namespace sysinfo
