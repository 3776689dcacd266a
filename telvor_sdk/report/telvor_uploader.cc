#include "telvor_sdk/report/telvor_uploader.h"

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Owns one socket.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The end of one wait. An exchange started while the transport ran keeps its long time-outs
// only until the transport stops; from then each wait ends within the short time-out, so a stop
// never waits out a long time-out.
struct Deadline {
  Clock::time_point end;
  const std::atomic<bool>* running = nullptr;  // null: never shortened
};

// Waits for `events` on `fd` until the deadline; false on time-out or error.
bool WaitFor(int fd, short events, Deadline deadline) {
  constexpr auto kSlice = std::chrono::milliseconds(100);
  for (;;) {
    if (deadline.running && !*deadline.running) {
      deadline.end = std::min(deadline.end, Clock::now() + TcpUploader::kStoppingTimeout);
      deadline.running = nullptr;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline.end - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    const int ready = poll(&entry, 1, static_cast<int>(std::min(left, kSlice).count()));
    if (ready > 0) return true;  // errors and hang-ups show in the following call
    if (ready < 0 && errno != EINTR) return false;
  }
}

// A non-blocking connection to one address, established within `deadline`; -1 on failure.
int ConnectTo(const addrinfo& address, Deadline deadline) {
  const int fd = socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                        address.ai_protocol);
  if (fd < 0) return -1;
  Socket owner(fd);
  const int buffer = TcpUploader::kSocketBufferBytes;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  if (connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return -1;
    if (!WaitFor(fd, POLLOUT, deadline)) return -1;
    // Writable also means "failed": the outcome is in SO_ERROR.
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return -1;
  }
  return owner.Release();
}

}  // namespace

bool HttpUploader::Send(const std::string&, uint16_t, const std::string&, std::string&) {
  return false;
}

TcpUploader::TcpUploader(std::shared_ptr<const std::atomic<bool>> running)
    : running_(std::move(running)) {}

bool TcpUploader::Send(const std::string& host, uint16_t port, const std::string& request,
                       std::string& reply) {
  if (request.empty()) return false;
  const bool running = running_ && *running_;
  const auto timeout = running ? kRunningTimeout : kStoppingTimeout;
  const std::atomic<bool>* watch = running ? running_.get() : nullptr;
  const auto start = Clock::now();
  // The whole exchange: a connect, a send and a receive, each within one time-out.
  const auto exchange_deadline = start + 3 * timeout;

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, &freeaddrinfo);
  int fd = -1;
  const Deadline connect_deadline{start + timeout, watch};
  for (const addrinfo* address = found; address && fd < 0; address = address->ai_next) {
    fd = ConnectTo(*address, connect_deadline);
  }
  if (fd < 0) return false;
  Socket connection(fd);

  for (size_t sent = 0; sent < request.size();) {
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!WaitFor(fd, POLLOUT, {std::min(Clock::now() + timeout, exchange_deadline), watch})) return false;
    } else {
      return false;
    }
  }
  shutdown(fd, SHUT_WR);

  char chunk[kReceiveChunk];
  for (;;) {
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n == 0) return true;
    if (n > 0) {
      if (reply.size() + static_cast<size_t>(n) > kMaxReplyBytes) return false;
      reply.append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN &&
        WaitFor(fd, POLLIN, {std::min(Clock::now() + timeout, exchange_deadline), watch})) {
      continue;
    }
    std::printf("recv failed with error: %d\n", errno == EAGAIN ? ETIMEDOUT : errno);
    std::fflush(stdout);
    return false;
  }
}

std::shared_ptr<TelvorUploader> MakeUploader(int uploader_type,
                                             std::shared_ptr<const std::atomic<bool>> running) {
  if (uploader_type == 1) return std::make_shared<TcpUploader>(std::move(running));
  return std::make_shared<HttpUploader>();
}
