// The bounded display probe (see display_probe.h).
#include "platform/ui/display_probe.h"

#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace ui {
namespace {

using Clock = std::chrono::steady_clock;

// Display number n listens on TCP port 6000 + n, so the parser accepts n only up to 65535 - 6000 =
// 59535 and the port always fits in 16 bits.
constexpr int kTcpBasePort = 6000;
// The display number is appended: ":1" gives "/tmp/.X11-unix/X1", used both as a file path and as
// an abstract name.
constexpr char kLocalSocketBase[] = "/tmp/.X11-unix/X";

// One socket descriptor, closed when the owner goes (0 is a valid descriptor here).
class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  // Swaps rather than closes: the descriptor held before goes to `other` and is closed when that
  // temporary dies, so `result = Connect(...)` closes the earlier socket.
  Socket& operator=(Socket&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// For example "tcp/host:2.0" gives protocol "tcp", host "host" and number 2; the screen is checked
// but not kept.
struct DisplayName {
  std::string protocol;  // before the last '/', empty when none
  std::string host;      // between it and the last ':'
  int number = 0;
};

// The last '/' and the last ':' split the name, so ":0" gives an empty host and number 0, while
// "host:" and "host:x" fail because strtol reads no digit there.
std::optional<DisplayName> ParseDisplayName(std::string_view name) {
  DisplayName parsed;
  if (const size_t slash = name.rfind('/'); slash != std::string_view::npos) {
    parsed.protocol = name.substr(0, slash);
    name.remove_prefix(slash + 1);
  }
  const size_t colon = name.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  parsed.host = name.substr(0, colon);
  const std::string rest(name.substr(colon + 1));
  char* end = nullptr;
  const long number = std::strtol(rest.c_str(), &end, 10);
  // A sign is read by strtol, so "-1" is refused here instead of becoming a port below 6000.
  if (end == rest.c_str() || number < 0 || number > 65535 - kTcpBasePort) return std::nullopt;
  // A screen needs at least one digit (":0." fails); its value is dropped.
  if (*end == '.') {
    const char* screen = end + 1;
    std::strtol(screen, &end, 10);
    if (end == screen) return std::nullopt;
  }
  // Anything after the number or screen, as in ":0x", makes the name unparsable.
  if (*end != '\0') return std::nullopt;
  parsed.number = static_cast<int>(number);
  return parsed;
}

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Once the deadline has passed this is 0, so poll only checks the present state and returns at
  // once.
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `events` on `fd` until the deadline; false when the time ran out.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  // After EINTR the wait starts again with the time left recomputed, so signals do not stretch the
  // bound.
  for (;;) {
    pollfd poller{fd, events, 0};
    const int ready = ::poll(&poller, 1, MillisecondsLeft(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return true;  // the following call reports the descriptor's state
  }
}

struct Connected {
  Socket socket;
  bool silent = false;  // no connection within the bound: the server does not take it in
  int error = 0;        // the connection failed with this errno (0: connected or silent)
};

Connected Connect(int family, const sockaddr* address, socklen_t length,
                  Clock::time_point deadline) {
  Connected result;
  // Non-blocking, so connect cannot wait without a bound; close-on-exec keeps the descriptor out
  // of programs this process starts.
  result.socket = Socket(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (result.socket.get() < 0) {
    result.error = errno;
    return result;
  }
  const int fd = result.socket.get();
  // A non-blocking connect may finish at once, as local sockets often do.
  if (::connect(fd, address, length) == 0) return result;
  // A local listener whose queue is full takes nobody in: it does not answer either.
  if (errno == EAGAIN) {
    result.silent = true;
    return result;
  }
  if (errno != EINPROGRESS) {
    result.error = errno;
    return result;
  }
  // The socket did not become writable before the deadline: the connection is still pending, which
  // counts as a mute server.
  if (!WaitFor(fd, POLLOUT, deadline)) {
    result.silent = true;
    return result;
  }
  int error = 0;
  socklen_t size = sizeof error;
  // SO_ERROR holds the outcome of the pending connect; 0 means connected.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
  result.error = error;
  return result;
}

// `abstract`: the Linux abstract name space, where the X server listens beside the file.
Connected ConnectLocal(const std::string& path, bool abstract, Clock::time_point deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An abstract name starts with a NUL byte in sun_path and its length counts no terminating NUL,
  // while a file path's length includes one: for the 17-byte "/tmp/.X11-unix/X0" both lengths are
  // the header plus 18.
  const size_t offset = abstract ? 1 : 0;
  // The >= leaves room for that leading or trailing NUL byte.
  if (path.size() + offset >= sizeof address.sun_path)
    return Connected{Socket(), false, ENAMETOOLONG};
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                                  path.size() + (abstract ? 0 : 1));
  return Connect(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length, deadline);
}

Connected ConnectTcp(const DisplayName& name, Clock::time_point deadline) {
  const std::string& protocol = name.protocol;
  if (!protocol.empty() && protocol != "tcp" && protocol != "inet" && protocol != "inet6") {
    return Connected{Socket(), false, EPROTONOSUPPORT};
  }
  // An empty host reaches here only from the fallback for ":n", which then tries TCP on this
  // machine.
  std::string host = name.host.empty() ? "localhost" : name.host;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = protocol == "inet6" ? AF_INET6 : protocol == "inet" ? AF_INET : AF_UNSPEC;
  // An IPv6 address may come in brackets.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    hints.ai_family = AF_INET6;
    hints.ai_flags |= AI_NUMERICHOST;
  }
  addrinfo* found = nullptr;
  const std::string port = std::to_string(kTcpBasePort + name.number);
  // A failed lookup reports EHOSTUNREACH, which the probe turns into kUnreachable.
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
    return Connected{Socket(), false, EHOSTUNREACH};
  }
  Connected result{Socket(), false, ECONNREFUSED};
  // Addresses are tried in lookup order until one connects; a silent address also stops the loop,
  // since it leaves error at 0, and otherwise the last failure is kept.
  for (const addrinfo* each = found; each != nullptr; each = each->ai_next) {
    result = Connect(each->ai_family, each->ai_addr, each->ai_addrlen, deadline);
    if (result.error == 0) break;
  }
  ::freeaddrinfo(found);
  return result;
}

// The X libraries' order of ways to the server.
Connected ConnectToServer(const DisplayName& name, Clock::time_point deadline) {
  // "unix:0" counts as local through its host; "tcp/:0" names an empty host with a non-local
  // protocol and is refused.
  const bool local_protocol = name.protocol.empty() || name.protocol == "unix";
  const bool local = name.protocol == "unix" || name.host.empty() || name.host == "unix";
  if (!local) return ConnectTcp(name, deadline);
  if (!local_protocol) return Connected{Socket(), false, EPROTONOSUPPORT};
  const std::string path = kLocalSocketBase + std::to_string(name.number);
  Connected abstract = ConnectLocal(path, true, deadline);
  // Only "nobody there" (ENOENT, ECONNREFUSED) moves on to the file; a success, a silent server or
  // any other error ends the search.
  if (abstract.error != ENOENT && abstract.error != ECONNREFUSED) return abstract;
  Connected file = ConnectLocal(path, false, deadline);
  // TCP is tried last only for a bare ":n", where neither protocol nor host was given.
  if (file.error == 0 || !name.protocol.empty() || !name.host.empty()) return file;
  return ConnectTcp(name, deadline);
}

}  // namespace

DisplayAnswer ProbeDisplay(const std::string& name, std::chrono::milliseconds bound) {
  // The connection and the wait for the answer share this one deadline.
  const Clock::time_point deadline = Clock::now() + bound;
  const std::optional<DisplayName> parsed = ParseDisplayName(name);
  if (!parsed) return DisplayAnswer::kUnreachable;
  const Connected connected = ConnectToServer(*parsed, deadline);
  if (connected.silent) return DisplayAnswer::kSilent;
  if (connected.error != 0) return DisplayAnswer::kUnreachable;
  const int fd = connected.socket.get();
  // The connection set-up: little-endian, protocol 11.0, no credentials.
  const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // MSG_NOSIGNAL keeps a peer that already closed from raising SIGPIPE; a short send counts as
  // unreachable.
  if (::send(fd, setup, sizeof setup, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof setup)) {
    return DisplayAnswer::kUnreachable;
  }
  if (!WaitFor(fd, POLLIN, deadline)) return DisplayAnswer::kSilent;
  unsigned char first = 0;
  // Any first byte counts as an answer; recv giving 0 (closed unanswered) or an error means
  // unreachable.
  return ::recv(fd, &first, 1, 0) == 1 ? DisplayAnswer::kAnswers : DisplayAnswer::kUnreachable;
}

}  // namespace ui
