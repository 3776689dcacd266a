// A loopback HTTP server that misbehaves on purpose, for the failure paths of HTTP clients.
// Plain sockets, so it can do what a well-behaved server library will not. By path:
//   /close          reads the request, closes without an answer
//   /stall          reads the request, never answers (until the client or Stop gives up)
//   /stall-body     200 announcing 1000000 bytes, sends 100, then goes silent
//   /cut            200 announcing 1000 bytes, sends 100, closes
//   /trickle        200 announcing 100 bytes, sends one byte every 200 ms
//   /drip           200 announcing 1000 bytes, sends one byte a second
//   /drip-head      a status line, then header bytes one every 200 ms, never ending the head
//   /endless        200 without Content-Length: bytes as fast as taken, never ending (a HEAD
//                   gets the head alone)
//   /status/NNN     status NNN with the body "status NNN"
//   /body/N         200, text/plain, N bytes of a repeating "0123456789" pattern
//   /no-length      200 without Content-Length: 5000 bytes, then the connection closes
//   /html-cut       200, text/html, "<html><body>never closed"
//   /gbk            200, "text/plain; charset=gbk", the GBK bytes of "中文"
//   /cookies        200 with "Set-Cookie: a=1" and "Set-Cookie: b=2"
//   /redirect-loop  302 to itself
//   /redirect-ftp   302 to an ftp:// URL
// Anything else: 404.
//
// Threads: one accept thread and one thread per connection, all joined by Stop (and the
// destructor). The accessors may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class HttpFaultServer {
 public:
  HttpFaultServer() = default;
  ~HttpFaultServer();
  HttpFaultServer(const HttpFaultServer&) = delete;
  HttpFaultServer& operator=(const HttpFaultServer&) = delete;

  bool Start();  // binds 127.0.0.1 on a free port
  void Stop();

  uint16_t port() const { return port_; }
  std::string Url(const std::string& path) const;

  // Requests seen for `path` (without query).
  int RequestCount(const std::string& path) const;
  // The head (request line and header lines) of every request, in arrival order.
  std::vector<std::string> RequestHeads() const;

 private:
  void AcceptLoop();
  void Serve(int fd);
  // Waits up to `ms` while the peer is connected and the server runs; false when either ended.
  bool Linger(int fd, int ms);

  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  mutable std::mutex mutex_;
  std::vector<std::thread> connections_;   // guarded by mutex_
  std::map<std::string, int> counts_;      // guarded by mutex_
  std::vector<std::string> heads_;         // guarded by mutex_
};

}  // namespace test_support
