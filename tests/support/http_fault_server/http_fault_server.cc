/*
 * Runs the misbehaving HTTP server described in the header. Start binds a loopback port and starts
 * AcceptLoop, which gives each accepted socket its own thread running Serve. Serve reads the
 * request head, records its path and head under mutex_, drains any body, and then picks a
 * behaviour by path. stopping_ is the signal that every loop and Linger checks between short
 * polls, so Stop ends them by setting it and then joins all threads.
 */
#include "tests/support/http_fault_server/http_fault_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace test_support {
namespace {

// send may take only part of the data, so it loops. MSG_NOSIGNAL turns a closed peer into an error
// here instead of a SIGPIPE that would end the test process.
bool SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Always adds Connection: close and the body's exact Content-Length; each line of `headers` must
// end with CRLF.
std::string Response(int status, const std::string& reason, const std::string& headers,
                     const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Repeats the digits 0 to 9, so a client can tell where in the body a byte sits: Pattern(12) is
// "012345678901".
std::string Pattern(size_t size) {
  std::string out(size, '0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>('0' + i % 10);
  return out;
}

}  // namespace

HttpFaultServer::~HttpFaultServer() { Stop(); }

bool HttpFaultServer::Start() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  port_ = ntohs(addr.sin_port);
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void HttpFaultServer::Stop() {
  // This check also makes a second Stop, such as the destructor's, do nothing.
  if (listen_fd_ < 0) return;
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (accept_thread_.joinable()) accept_thread_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connections.swap(connections_);
  }
  // The joins run outside the lock, since serving threads take mutex_ to record their requests.
  for (auto& thread : connections) thread.join();
  ::close(listen_fd_);
  listen_fd_ = -1;
}

std::string HttpFaultServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int HttpFaultServer::RequestCount(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}

std::vector<std::string> HttpFaultServer::RequestHeads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return heads_;
}

void HttpFaultServer::AcceptLoop() {
  while (!stopping_) {
    pollfd pfd{listen_fd_, POLLIN, 0};
    // The 50 ms poll bounds how long the loop takes to notice stopping_.
    if (::poll(&pfd, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The lock is needed because Stop swaps connections_ away. Each thread closes its own socket
    // once Serve returns.
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.emplace_back([this, fd] {
      Serve(fd);
      ::close(fd);
    });
  }
}

// A readable socket means either data or the peer's close. MSG_PEEK tells the two apart without
// taking data, with 0 meaning closed. Any data is then read and dropped, so poll does not keep
// firing.
bool HttpFaultServer::Linger(int fd, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!stopping_ && std::chrono::steady_clock::now() < end) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 20) > 0) {
      char byte;
      if (::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return false;  // peer closed
      char sink[4096];
      if (::recv(fd, sink, sizeof(sink), MSG_DONTWAIT) <= 0) return false;
    }
  }
  // Returns false when a stop, not the time limit, ended the wait.
  return !stopping_;
}

void HttpFaultServer::Serve(int fd) {
  std::string request;
  char buffer[4096];
  // Reads until the blank line that ends the head. A closed or failed read drops the connection
  // before it is counted.
  while (request.find("\r\n\r\n") == std::string::npos) {
    pollfd pfd{fd, POLLIN, 0};
    if (stopping_) return;
    if (::poll(&pfd, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<size_t>(n));
  }
  const std::string head = request.substr(0, request.find("\r\n\r\n"));
  const size_t first_space = head.find(' ');
  const size_t second_space = head.find(' ', first_space + 1);
  // For example, "GET /a?b=1 HTTP/1.1" gives the target "/a?b=1" and the path "/a", which is the
  // key RequestCount uses.
  std::string target = head.substr(first_space + 1, second_space - first_space - 1);
  const std::string path = target.substr(0, target.find('?'));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[path];
    heads_.push_back(head);
  }
  // Take the whole request body, so that closing never resets a connection with unread data.
  size_t body_size = 0;
  for (const char* name : {"\r\nContent-Length:", "\r\ncontent-length:"}) {
    const size_t at = head.find(name);
    // The name with its leading CRLF is 17 characters, so strtoull starts just after the colon and
    // skips the space: "Content-Length: 42" gives 42. Only these two spellings are matched.
    if (at != std::string::npos) body_size = std::strtoull(head.c_str() + at + 17, nullptr, 10);
  }
  // The 4 is the CRLFCRLF of the blank line; whatever arrived after it already counts toward the
  // body.
  size_t have = request.size() - head.size() - 4;
  while (have < body_size && !stopping_) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) return;
    have += static_cast<size_t>(n);
  }

  // Returning closes the socket with nothing written.
  if (path == "/close") return;
  if (path == "/stall") {
    Linger(fd, 120000);
    return;
  }
  if (path == "/stall-body") {
    // Announces far more than it sends, so the client keeps waiting for the rest.
    if (SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + Pattern(100))) {
      Linger(fd, 120000);
    }
    return;
  }
  if (path == "/cut") {
    // Sends 100 of the 1000 announced bytes and returns, and the connection thread's close then
    // ends the body early.
    SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + Pattern(100));
    return;
  }
  if (path == "/trickle") {
    if (!SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n")) return;
    for (int i = 0; i < 100; ++i) {
      // Sends one byte, then waits up to 200 ms, so the 100 bytes take about 20 seconds unless the
      // client or Stop ends it sooner.
      if (!SendAll(fd, "x") || !Linger(fd, 200)) return;
    }
    return;
  }
  if (path == "/drip") {
    if (!SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n")) {
      return;
    }
    for (int i = 0; i < 1000; ++i) {
      if (!SendAll(fd, "x") || !Linger(fd, 1000)) return;
    }
    return;
  }
  if (path == "/drip-head") {
    if (!SendAll(fd, "HTTP/1.1 200 OK\r\nX-Pad: ")) return;
    // The head never gets its blank line, so the client never sees a complete response.
    while (SendAll(fd, "x") && Linger(fd, 200)) {
    }
    return;
  }
  if (path == "/endless") {
    if (!SendAll(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
    // The HEAD check comes after the head, so a HEAD gets the same head followed by the close.
    if (head.rfind("HEAD ", 0) == 0) return;
    const std::string chunk = Pattern(64 * 1024);
    while (!stopping_ && SendAll(fd, chunk)) {
    }
    return;
  }
  if (path.rfind("/status/", 0) == 0) {
    // "/status/" is 8 characters long: "/status/503" answers 503 with the body "status 503".
    const int status = std::atoi(path.c_str() + 8);
    SendAll(fd, Response(status, "Test", "Content-Type: text/plain\r\n",
                         "status " + std::to_string(status)));
    return;
  }
  if (path.rfind("/body/", 0) == 0) {
    // "/body/" is 6 characters long: "/body/12" sends "012345678901".
    const size_t size = std::strtoull(path.c_str() + 6, nullptr, 10);
    SendAll(fd, Response(200, "OK", "Content-Type: text/plain\r\n", Pattern(size)));
    return;
  }
  if (path == "/no-length") {
    SendAll(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + Pattern(5000));
    return;
  }
  if (path == "/html-cut") {
    SendAll(fd, Response(200, "OK", "Content-Type: text/html; charset=utf-8\r\n",
                         "<html><body>never closed"));
    return;
  }
  if (path == "/gbk") {
    SendAll(fd, Response(200, "OK", "Content-Type: text/plain; charset=gbk\r\n",
                         "\xD6\xD0\xCE\xC4"));
    return;
  }
  if (path == "/cookies") {
    SendAll(fd, Response(200, "OK", "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\n", "ok"));
    return;
  }
  if (path == "/redirect-loop") {
    SendAll(fd, Response(302, "Found", "Location: /redirect-loop\r\n", ""));
    return;
  }
  if (path == "/redirect-ftp") {
    SendAll(fd, Response(302, "Found", "Location: ftp://127.0.0.1/file\r\n", ""));
    return;
  }
  // Every other path, "/" included, gets a 404 with a body.
  SendAll(fd, Response(404, "Not Found", "", "not found"));
}

}  // namespace test_support
