// A small HTTP/1.1 server on 127.0.0.1 for tests, with knobs for the ways real servers and
// networks misbehave: ranges honoured or ignored, missing Accept-Ranges or Content-Length,
// redirect chains, HEAD refused, error pages, connections dropped after N body bytes, a
// per-connection rate limit, and bytes held back until the test lets them go (so that a test
// sees a download's middle for sure, whatever the machine's pace). Optional TLS with a
// certificate and key given as PEM files.
//
// Threads: one accept thread and one thread per connection, all owned and joined by Stop()
// (also called by the destructor). Every public member may be called from any thread while the
// server runs; resources and redirects may be added or replaced at any time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace http_test {

// How one path answers.
struct Resource {
  // The content: `body`, or when `file_path` is set the bytes of that file (read on demand, so
  // large files need no memory).
  std::string body;
  std::string file_path;

  bool honour_ranges = true;          // false: a Range header is ignored (200 and whole body)
  bool send_accept_ranges = true;     // "Accept-Ranges: bytes"
  bool accept_ranges_none = false;    // "Accept-Ranges: none" instead
  bool send_content_length = true;    // false: no length, body ends when the connection closes
  bool length_on_head_only = false;   // HEAD tells the length; GET bodies end by closing
  bool refuse_head = false;           // HEAD answers 405
  std::string content_md5;            // sent as "Content-MD5" when not empty
  std::map<std::string, std::string> extra_headers;

  int error_status = 0;               // when set, GETs answer this status with an HTML page...
  int error_times = -1;               // ...this many times (-1: always)
  int64_t drop_after_bytes = -1;      // GET bodies are cut (connection closed) after N bytes...
  int drop_times = -1;                // ...this many times (-1: always)
  int64_t rate_limit_bps = 0;         // bytes per second per connection; 0: unlimited
  int64_t hold_from_byte = -1;        // GET bodies stop before this byte of the content until
                                      // ReleaseHeld (or Stop); -1: nothing is held
};

// One request as the server saw it.
struct RequestRecord {
  std::string method;
  std::string path;
  std::string range;   // the Range header, empty when none
  int status = 0;      // the status answered
  std::map<std::string, std::string> headers;  // names in lower case
};

class HttpTestServer {
 public:
  HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;
  ~HttpTestServer();

  // Serves HTTPS with this certificate chain and key (PEM files). Call before Start.
  bool EnableTls(const std::string& cert_file, const std::string& key_file);
  // Limits the kernel send buffer of each connection (bytes), so a client that stops reading
  // stalls the server quickly. Call before Start.
  void SetSendBufferSize(int bytes);

  // Binds 127.0.0.1 on a free port and starts serving. False when it cannot.
  bool Start();
  void Stop();

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port><path>" (https when TLS is on).
  std::string Url(const std::string& path) const;

  void AddResource(const std::string& path, Resource resource);
  // `from` answers `status` with Location `to` (a path or an absolute URL).
  void AddRedirect(const std::string& from, const std::string& to, int status = 302);

  std::vector<RequestRecord> Requests() const;
  size_t RequestCount(const std::string& method = "") const;
  // Lets every body go on past its resource's hold_from_byte, now and from now on.
  void ReleaseHeld();
  // Body bytes handed to the kernel, over all responses.
  int64_t BodyBytesSent() const { return body_bytes_sent_.load(); }
  void ResetCounters();

 private:
  struct Connection;
  struct TlsContext;

  void AcceptLoop();
  void Serve(std::shared_ptr<Connection> connection);
  bool HandleRequest(Connection& connection, const std::string& head);
  void Record(const RequestRecord& record);

  std::unique_ptr<TlsContext> tls_;
  int send_buffer_size_ = 0;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  // Held bodies wait on held_ until released_ or stopping_.
  std::mutex held_mutex_;
  std::condition_variable held_;
  bool released_ = false;  // guarded by held_mutex_

  mutable std::mutex mutex_;
  std::map<std::string, Resource> resources_;                      // guarded by mutex_
  std::map<std::string, std::pair<std::string, int>> redirects_;   // guarded by mutex_
  std::map<std::string, int> error_count_;                         // guarded by mutex_
  std::map<std::string, int> drop_count_;                          // guarded by mutex_
  std::vector<RequestRecord> requests_;                            // guarded by mutex_
  std::vector<std::shared_ptr<Connection>> connections_;           // guarded by mutex_
  std::vector<std::thread> threads_;                               // guarded by mutex_
  std::atomic<int64_t> body_bytes_sent_{0};
};

// Deterministic pseudo-random bytes (the same seed gives the same bytes), for test content.
std::string MakeContent(size_t size, uint32_t seed = 1);

}  // namespace http_test
