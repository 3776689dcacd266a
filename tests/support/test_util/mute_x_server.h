// What a stopped X server, a dead forwarded connection or any stray listener looks like to an X
// client: a TCP listener on 127.0.0.1 at an X display's port (6000 + number) that takes
// connections in (the kernel completes them) and never answers. Its display name is
// "127.0.0.1:<number>", the first number from a spread start whose port was free.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace test_support {

class MuteXServer {
 public:
  MuteXServer() {
    const int first = 200 + static_cast<int>(::getpid() % 500);
    for (int number = first; number < first + 300 && display_.empty(); ++number) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return;
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(6000 + number));
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          ::listen(fd, 64) == 0) {
        fd_ = fd;
        display_ = "127.0.0.1:" + std::to_string(number);
      } else {
        ::close(fd);
      }
    }
  }
  ~MuteXServer() {
    if (fd_ >= 0) ::close(fd_);
  }
  MuteXServer(const MuteXServer&) = delete;
  MuteXServer& operator=(const MuteXServer&) = delete;

  // Empty when no port could be had.
  const std::string& display() const { return display_; }
  // The listening socket (to take a connection in by hand).
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string display_;
};

}  // namespace test_support
