/*
 * Serves configured resources over HTTP on loopback, or over HTTPS after EnableTls, for download
 * tests that need ranges, slow or cut bodies, errors, redirects and a body paused at a chosen
 * byte. AcceptLoop makes a Connection for each socket, keeps it in connections_ and runs Serve on
 * its own thread. Serve splits the byte stream into request heads and calls HandleRequest for
 * each, until one returns false and the connection closes. Resources, redirects, per-path error
 * and drop counters and the request log share mutex_, so they may change while requests are
 * served. The pause at hold_from_byte waits on held_ under held_mutex_ until ReleaseHeld or Stop.
 */
#include "tests/support/http_test_server/http_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <sstream>

namespace http_test {
namespace {

using Clock = std::chrono::steady_clock;

// tolower takes the value as unsigned char, because a negative char value is undefined for it.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Input that is all blanks gives an empty string.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Any status not listed gets the generic reason "Status".
const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// "bytes=a-b", "bytes=a-", "bytes=-n" against `size`; false when unsatisfiable or malformed.
bool ParseRange(const std::string& header, int64_t size, int64_t& first, int64_t& last) {
  // Only a single range is handled; a list such as "bytes=0-1,5-6" is refused. For size 1000:
  // "bytes=-100" gives 900 to 999, "bytes=-2000" gives 0 to 999, "bytes=500-" gives 500 to 999,
  // "bytes=900-2000" is cut to 900 to 999, and "bytes=1000-" starts past the end and fails.
  std::string h = Trim(header);
  if (h.rfind("bytes=", 0) != 0) return false;
  std::string bounds = h.substr(6);
  if (bounds.find(',') != std::string::npos) return false;
  size_t dash = bounds.find('-');
  if (dash == std::string::npos) return false;
  std::string a = Trim(bounds.substr(0, dash));
  std::string b = Trim(bounds.substr(dash + 1));
  // stoll throws on a non-number, as in "bytes=x-5", and the catch turns that into false.
  try {
    if (a.empty()) {
      if (b.empty()) return false;
      int64_t n = std::stoll(b);
      if (n <= 0) return false;
      first = std::max<int64_t>(0, size - n);
      last = size - 1;
    } else {
      first = std::stoll(a);
      last = b.empty() ? size - 1 : std::min<int64_t>(std::stoll(b), size - 1);
    }
  } catch (...) {
    return false;
  }
  // On false the caller answers 416 with the full size.
  return first >= 0 && first < size && last >= first;
}

}  // namespace

// Owns the SSL_CTX built by EnableTls and frees it together with the server.
struct HttpTestServer::TlsContext {
  SSL_CTX* ctx = nullptr;
  ~TlsContext() {
    if (ctx != nullptr) SSL_CTX_free(ctx);
  }
};

// Shared by connections_ and the serving thread, so Stop can wake a connection while its thread
// still uses it. The SSL and the descriptor are freed only when the last owner lets go.
struct HttpTestServer::Connection {
  int fd = -1;
  SSL* ssl = nullptr;
  std::mutex close_mutex;
  bool closed = false;

  ~Connection() {
    if (ssl != nullptr) SSL_free(ssl);
    if (fd >= 0) ::close(fd);
  }
  // Wakes a thread blocked on this connection; the owner thread closes it.
  void Shutdown() {
    // close_mutex and closed make sure shutdown runs at most once, whether Serve or Stop gets here
    // first. The descriptor stays open until the destructor, so a racing read sees an ended socket
    // rather than a reused number.
    std::lock_guard<std::mutex> lock(close_mutex);
    if (!closed && fd >= 0) ::shutdown(fd, SHUT_RDWR);
    closed = true;
  }
  // Bytes read, 0 at end, -1 on error or timeout with `stopping` set.
  ssize_t Read(char* buf, size_t n, const std::atomic<bool>& stopping) {
    while (true) {
      // Bytes already decrypted inside SSL do not make the socket readable, so poll alone could
      // wait forever for them.
      if (ssl != nullptr && SSL_pending(ssl) > 0) break;
      pollfd p{fd, POLLIN, 0};
      // The 100 ms poll lets the loop check stopping_ between waits.
      int r = ::poll(&p, 1, 100);
      if (stopping.load()) return -1;
      if (r > 0) break;
      if (r < 0 && errno != EINTR) return -1;
    }
    if (ssl != nullptr) {
      int r = SSL_read(ssl, buf, static_cast<int>(n));
      // A clean TLS close reads as end (0); anything else is an error.
      return r > 0 ? r : (SSL_get_error(ssl, r) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
    }
    return ::recv(fd, buf, n, 0);
  }
  bool WriteAll(const char* data, size_t n) {
    while (n > 0) {
      ssize_t w;
      if (ssl != nullptr) {
        // SSL_write takes an int length, so writes go out in pieces of at most 1 MiB.
        int r = SSL_write(ssl, data, static_cast<int>(std::min<size_t>(n, 1 << 20)));
        w = r > 0 ? r : -1;
      } else {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE on the plain path.
        w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
      }
      if (w <= 0) return false;
      data += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }
};

// SSL writes cannot pass MSG_NOSIGNAL, so SIGPIPE is ignored for the whole process. A TLS write to
// a closed peer then fails with an error instead.
HttpTestServer::HttpTestServer() { std::signal(SIGPIPE, SIG_IGN); }

HttpTestServer::~HttpTestServer() { Stop(); }

// On failure tls_ keeps its old value, and the partly built context is freed by its destructor.
// Serve reads tls_ without a lock, so this belongs before Start.
bool HttpTestServer::EnableTls(const std::string& cert_file, const std::string& key_file) {
  auto tls = std::make_unique<TlsContext>();
  tls->ctx = SSL_CTX_new(TLS_server_method());
  if (tls->ctx == nullptr) return false;
  if (SSL_CTX_use_certificate_chain_file(tls->ctx, cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(tls->ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    return false;
  }
  tls_ = std::move(tls);
  return true;
}

// Applies to connections accepted after the call; a value of 0 or less keeps the system default.
void HttpTestServer::SetSendBufferSize(int bytes) { send_buffer_size_ = bytes; }

bool HttpTestServer::Start() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return false;
  int one = 1;
  // Port 0 lets the system choose a free port; getsockname below reads which one it chose.
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(listen_fd_, 128) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  socklen_t len = sizeof(addr);
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Reset here so a server that was stopped can be started again.
  stopping_.store(false);
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void HttpTestServer::Stop() {
  if (listen_fd_ < 0) return;
  {
    // stopping_ is set under held_mutex_, so a thread about to wait on held_ either sees it in its
    // predicate or gets the notify; setting it without the lock could lose the wake-up.
    std::lock_guard<std::mutex> lock(held_mutex_);
    stopping_.store(true);
  }
  held_.notify_all();
  // The accept thread is joined first, so no connection is added after the shutdowns below.
  if (accept_thread_.joinable()) accept_thread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Shutdown wakes threads blocked in poll, read or write. The joins happen outside mutex_
    // because serving threads lock it to record requests.
    for (auto& c : connections_) c->Shutdown();
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Dropping the list releases the last references, which closes each descriptor.
    connections_.clear();
  }
  ::close(listen_fd_);
  listen_fd_ = -1;
}

std::string HttpTestServer::Url(const std::string& path) const {
  // The scheme follows tls_.
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpTestServer::AddResource(const std::string& path, Resource resource) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replacing a resource also resets its error and drop counts, so error_times and drop_times
  // count from the new definition.
  resources_[path] = std::move(resource);
  error_count_[path] = 0;
  drop_count_[path] = 0;
}

// Once released, every later request that reaches hold_from_byte passes too; nothing here sets
// released_ back to false.
void HttpTestServer::ReleaseHeld() {
  {
    std::lock_guard<std::mutex> lock(held_mutex_);
    released_ = true;
  }
  held_.notify_all();
}

void HttpTestServer::AddRedirect(const std::string& from, const std::string& to, int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A redirect takes precedence over a resource on the same path.
  redirects_[from] = {to, status};
}

std::vector<RequestRecord> HttpTestServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

size_t HttpTestServer::RequestCount(const std::string& method) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (method.empty()) return requests_.size();
  // An empty method counts every request.
  return static_cast<size_t>(std::count_if(requests_.begin(), requests_.end(),
                                           [&](const RequestRecord& r) { return r.method == method; }));
}

void HttpTestServer::ResetCounters() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
  // Clears the request log and the count of body bytes sent, but not the error and drop counters.
  body_bytes_sent_.store(0);
}

void HttpTestServer::Record(const RequestRecord& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(record);
}

void HttpTestServer::AcceptLoop() {
  while (!stopping_.load()) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    // TCP_NODELAY sends small pieces, such as a head, at once rather than holding them to merge
    // with later data.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    if (send_buffer_size_ > 0) {
      // A small send buffer keeps fewer sent bytes queued in the kernel ahead of the client.
      setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer_size_, sizeof(send_buffer_size_));
    }
    auto connection = std::make_shared<Connection>();
    connection->fd = fd;
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.push_back(connection);
    // The lambda holds its own reference to the connection.
    threads_.emplace_back([this, connection] { Serve(connection); });
  }
}

void HttpTestServer::Serve(std::shared_ptr<Connection> connection) {
  if (tls_) {
    connection->ssl = SSL_new(tls_->ctx);
    SSL_set_fd(connection->ssl, connection->fd);
    // A failed handshake ends the connection before any request is recorded.
    if (SSL_accept(connection->ssl) != 1) {
      connection->Shutdown();
      return;
    }
  }
  std::string pending;
  char buf[16384];
  while (!stopping_.load()) {
    size_t end = pending.find("\r\n\r\n");
    if (end == std::string::npos) {
      // A head longer than 64 KiB that has no blank line ends the connection.
      if (pending.size() > 65536) break;
      ssize_t n = connection->Read(buf, sizeof(buf), stopping_);
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
      continue;
    }
    std::string head = pending.substr(0, end);
    // Bytes after the head stay in `pending` as the start of the next request. Request bodies are
    // never read.
    pending.erase(0, end + 4);
    if (!HandleRequest(*connection, head)) break;
  }
  if (connection->ssl != nullptr) SSL_shutdown(connection->ssl);
  connection->Shutdown();
}

bool HttpTestServer::HandleRequest(Connection& connection, const std::string& head) {
  std::istringstream lines(head);
  std::string request_line;
  std::getline(lines, request_line);
  request_line = Trim(request_line);
  RequestRecord record;
  std::string version;
  {
    std::istringstream parts(request_line);
    // A malformed request line leaves the fields empty, and an empty method then gets 405.
    parts >> record.method >> record.path >> version;
  }
  std::string line;
  while (std::getline(lines, line)) {
    line = Trim(line);
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Header names are lowered, and a name that repeats keeps its last value.
    record.headers[Lower(Trim(line.substr(0, colon)))] = Trim(line.substr(colon + 1));
  }
  if (record.headers.count("range")) record.range = record.headers["range"];
  // Connections stay open unless the client sends "Connection: close", the HTTP/1.1 default.
  bool keep_alive = Lower(record.headers["connection"]) != "close";
  const bool head_only = record.method == "HEAD";

  // Records the request with its status before writing, and returns whether the connection stays
  // open.
  auto send_simple = [&](int status, const std::string& extra, const std::string& body) {
    record.status = status;
    Record(record);
    std::string response = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
                           "\r\n" + extra + "Content-Length: " + std::to_string(body.size()) +
                           "\r\n\r\n";
    if (!head_only) response += body;
    return connection.WriteAll(response.data(), response.size()) && keep_alive;
  };

  if (record.method != "GET" && record.method != "HEAD") {
    return send_simple(405, "Allow: GET, HEAD\r\n", "method not allowed");
  }

  Resource resource;
  bool found = false;
  bool error_page = false;
  bool drop = false;
  std::string location;
  int redirect_status = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto redirect = redirects_.find(record.path);
    if (redirect != redirects_.end()) {
      location = redirect->second.first;
      redirect_status = redirect->second.second;
    }
    auto it = resources_.find(record.path);
    if (redirect_status == 0 && it != resources_.end()) {
      found = true;
      resource = it->second;
      // HEAD requests never use up error or drop counts, and a negative count means every request.
      // For example, error_status 503 with error_times 2 answers the first two GETs with 503 and
      // the third with the resource.
      if (!head_only && resource.error_status != 0 &&
          (resource.error_times < 0 || error_count_[record.path] < resource.error_times)) {
        ++error_count_[record.path];
        error_page = true;
      }
      // An error answer takes precedence. A drop_after_bytes of 0 or more marks this response to
      // be cut, and drop_times is counted like error_times.
      if (!head_only && !error_page && resource.drop_after_bytes >= 0 &&
          (resource.drop_times < 0 || drop_count_[record.path] < resource.drop_times)) {
        ++drop_count_[record.path];
        drop = true;
      }
    }
  }
  if (redirect_status != 0) {
    return send_simple(redirect_status, "Location: " + location + "\r\n", "<html>moved</html>");
  }
  if (!found) return send_simple(404, "Content-Type: text/html\r\n", "<html>not found</html>");
  // refuse_head answers HEAD with 405 while GET still works.
  if (head_only && resource.refuse_head) return send_simple(405, "Allow: GET\r\n", "");
  if (error_page) {
    return send_simple(resource.error_status, "Content-Type: text/html\r\n",
                       "<html><body>error " + std::to_string(resource.error_status) +
                           "</body></html>");
  }

  int fd = -1;
  int64_t size = 0;
  if (!resource.file_path.empty()) {
    fd = ::open(resource.file_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return send_simple(404, "", "<html>missing file</html>");
    // The size comes from lseek. The file is read piece by piece with pread, so it is never loaded
    // into memory whole.
    size = ::lseek(fd, 0, SEEK_END);
  } else {
    size = static_cast<int64_t>(resource.body.size());
  }
  // Closes the file on every return below.
  struct FdCloser {
    int fd;
    ~FdCloser() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};

  int64_t first = 0;
  int64_t last = size - 1;
  int status = 200;
  std::string headers;
  // When honour_ranges is off, a Range header is ignored and the whole body comes with 200.
  if (!record.range.empty() && resource.honour_ranges) {
    if (!ParseRange(record.range, size, first, last)) {
      return send_simple(416, "Content-Range: bytes */" + std::to_string(size) + "\r\n", "");
    }
    status = 206;
    headers += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) +
               "/" + std::to_string(size) + "\r\n";
  }
  // Without a range, first is 0 and last is size-1, so the length equals the size; an empty body
  // has length 0.
  int64_t length = last - first + 1;
  // accept_ranges_none takes precedence over send_accept_ranges.
  if (resource.accept_ranges_none) {
    headers += "Accept-Ranges: none\r\n";
  } else if (resource.send_accept_ranges) {
    headers += "Accept-Ranges: bytes\r\n";
  }
  if (!resource.content_md5.empty()) headers += "Content-MD5: " + resource.content_md5 + "\r\n";
  for (const auto& [name, value] : resource.extra_headers) headers += name + ": " + value + "\r\n";
  // length_on_head_only sends Content-Length only to HEAD. A GET then gets none, so its body ends
  // only when the connection closes, which is why it gets Connection: close.
  if (resource.send_content_length && !(resource.length_on_head_only && !head_only)) {
    headers += "Content-Length: " + std::to_string(length) + "\r\n";
  } else {
    headers += "Connection: close\r\n";
    keep_alive = false;
  }
  record.status = status;
  Record(record);
  std::string response = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n" +
                         "Content-Type: application/octet-stream\r\n" + headers + "\r\n";
  if (!connection.WriteAll(response.data(), response.size())) return false;
  // A HEAD gets no body and is never dropped.
  if (head_only) return keep_alive;

  int64_t to_send = length;
  // A drop cuts the body short of its announced length: length 1000 with drop_after_bytes 100
  // sends 100 bytes, and the connection is then closed.
  if (drop) to_send = std::min(to_send, resource.drop_after_bytes);
  const int64_t rate = resource.rate_limit_bps;
  const size_t chunk_size =
      rate > 0 ? static_cast<size_t>(std::clamp<int64_t>(rate / 50, 1024, 65536)) : 262144;
  std::string chunk(chunk_size, '\0');
  const Clock::time_point began = Clock::now();
  int64_t sent = 0;
  while (sent < to_send) {
    if (stopping_.load()) return false;
    int64_t most = std::min<int64_t>(chunk_size, to_send - sent);
    const int64_t hold = resource.hold_from_byte;
    // Blocks at the hold byte until ReleaseHeld or Stop. The offset counts from the start of the
    // resource, so a range that starts past the hold waits at once.
    if (hold >= 0 && first + sent >= hold) {
      std::unique_lock<std::mutex> lock(held_mutex_);
      held_.wait(lock, [this] { return released_ || stopping_.load(); });
      if (stopping_.load()) return false;
    } else if (hold >= 0 && first + sent + most > hold) {
      // For example, with hold 500, first 0, sent 0 and a 1310-byte piece, 500 bytes go out and
      // the next pass waits.
      most = hold - (first + sent);  // up to the held byte, then the wait above
    }
    size_t n = static_cast<size_t>(most);
    const char* data;
    if (fd >= 0) {
      // pread reads at an absolute offset, so no file position is shared or moved.
      ssize_t r = ::pread(fd, chunk.data(), n, static_cast<off_t>(first + sent));
      if (r <= 0) return false;
      n = static_cast<size_t>(r);
      data = chunk.data();
    } else {
      data = resource.body.data() + first + sent;
    }
    if (!connection.WriteAll(data, n)) return false;
    sent += static_cast<int64_t>(n);
    body_bytes_sent_.fetch_add(static_cast<int64_t>(n));
    if (rate > 0) {
      // Sleeps to a schedule counted from `began`, not per piece, so delays do not add up: at
      // 65536 B/s, the 65536th byte is due 1 s after `began`.
      auto due = began + std::chrono::microseconds(sent * 1000000 / rate);
      std::this_thread::sleep_until(due);
    }
  }
  // A dropped response always closes the connection, even when keep-alive was asked for.
  if (drop) return false;
  return keep_alive;
}

// Gives the same bytes for the same size and seed, from an xorshift generator. The seed is mixed
// into a fixed starting state, and each step yields 8 bytes, lowest byte first, so tests can
// rebuild a resource's content to compare with a download.
std::string MakeContent(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  uint64_t state = 0x9E3779B97F4A7C15ull ^ seed;
  size_t i = 0;
  while (i < size) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    for (int k = 0; k < 8 && i < size; ++k, ++i) out[i] = static_cast<char>(state >> (8 * k));
  }
  return out;
}

}  // namespace http_test
