// The back end's server in this process: what its connections are like at the socket level.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/backend_process/backend_process.h"
#include "tools/mirolan-backend/backend_server.h"

namespace {

// This process's TCP sockets that accepted connections on `port` (not the listener).
std::vector<int> AcceptedSockets(int port) {
  std::vector<int> found;
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return found;
  while (const dirent* entry = ::readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == ::dirfd(fds)) continue;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    int listening = 0;
    socklen_t flag_length = sizeof listening;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != port ||
        ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_length) != 0 || listening) {
      continue;
    }
    found.push_back(fd);
  }
  ::closedir(fds);
  return found;
}

// A reply's head and body are two writes: on a kept-alive connection the body must not wait for
// the client's delayed acknowledgement of the head (Nagle's rule), so every accepted connection
// sends small writes at once.
TEST(BackendServerTest, AcceptedConnectionsSendSmallWritesAtOnce) {
  test_support::ScratchDir dir;
  backend::ServerOptions options;
  options.root = dir.path();
  backend::BackendServer server(options, backend::Description{});
  std::string error;
  const int port = server.Bind(error);
  ASSERT_GT(port, 0) << error;
  ASSERT_TRUE(server.OpenLog(error, nullptr)) << error;
  // Stopped and joined on every way out of the test (a stop before Run listens is repeated).
  struct Serving {
    backend::BackendServer& server;
    std::atomic<bool> ended{false};
    std::thread thread{[this] {
      server.Run();
      ended = true;
    }};
    ~Serving() {
      while (!ended) {
        server.Stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      thread.join();
    }
  } serving{server};

  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_GE(client, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // One whole exchange, so the server has taken the connection in.
  const std::string request = "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  std::string reply;
  char buffer[512];
  while (reply.find("not found") == std::string::npos) {
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_NE(reply.find("HTTP/1.1 404"), std::string::npos) << reply;

  const std::vector<int> accepted = AcceptedSockets(port);
  EXPECT_EQ(accepted.size(), 1u);
  for (const int fd : accepted) {
    int nodelay = 0;
    socklen_t length = sizeof nodelay;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &length), 0);
    EXPECT_NE(nodelay, 0) << "Nagle's rule holds back small writes on a kept-alive connection";
  }
  ::close(client);
}

}  // namespace
