#include "tools/mirolan-backend/report_receiver.h"

#include <cerrno>
#include <cstring>
#include <iterator>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "platform/base/file_contents.h"
#include "platform/base/open_no_follow.h"
#include "telvor_sdk/packet/report_receiving.h"

namespace backend {
namespace {

using Clock = std::chrono::steady_clock;

// The service's protocol protects the session key with RSA-1024.
constexpr unsigned kKeyBits = 1024;
// A slow reply goes out this many bytes at a time, with this pause between.
constexpr size_t kSlowPiece = 8;
constexpr std::chrono::milliseconds kSlowPause{20};

std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

// The key pair as PEM texts, public ("PUBLIC KEY") and private (PKCS #8): a fresh one, or the
// one whose private PEM is in `private_pem` already.
bool MakeKeyPair(std::string& public_pem, std::string& private_pem) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(nullptr, &EVP_PKEY_free);
  if (private_pem.empty()) {
    key.reset(EVP_RSA_gen(kKeyBits));
  } else {
    std::unique_ptr<BIO, decltype(&BIO_free)> in(
        BIO_new_mem_buf(private_pem.data(), static_cast<int>(private_pem.size())), &BIO_free);
    if (in) key.reset(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
  }
  if (!key) return false;
  std::unique_ptr<BIO, decltype(&BIO_free)> pub(BIO_new(BIO_s_mem()), &BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> priv(BIO_new(BIO_s_mem()), &BIO_free);
  if (!pub || !priv || PEM_write_bio_PUBKEY(pub.get(), key.get()) != 1 ||
      PEM_write_bio_PrivateKey(priv.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
          1) {
    return false;
  }
  public_pem = BioText(pub.get());
  private_pem = BioText(priv.get());
  return true;
}

// Waits until `fd` has `events`, the wake pipe is written or `deadline` passes; true only for
// the first. With `fd` -1 it waits only for the wake pipe or the deadline.
bool WaitFor(int fd, short events, int wake_fd, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd entries[2] = {{wake_fd, POLLIN, 0}, {fd, events, 0}};
    const int ready = poll(entries, fd < 0 ? 1 : 2, static_cast<int>(std::min<long>(left, 60000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || entries[0].revents != 0) return false;
    if (ready > 0) return true;
  }
}

// Reads one request frame: its 2-byte length says how long it is. Empty on a fault.
std::string ReadFrame(int fd, int wake_fd) {
  const auto deadline = Clock::now() + ReportReceiver::kFrameTimeout;
  std::string frame;
  size_t want = 2;
  char chunk[4096];
  while (frame.size() < want) {
    if (!WaitFor(fd, POLLIN, wake_fd, deadline)) return {};
    const ssize_t n = recv(fd, chunk, std::min(sizeof chunk, want - frame.size()), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return frame;  // cut short: the decoder names the fault
    frame.append(chunk, static_cast<size_t>(n));
    if (frame.size() == 2) {
      want = (static_cast<size_t>(static_cast<unsigned char>(frame[0])) << 8) |
             static_cast<unsigned char>(frame[1]);
      if (want < 2) return frame;
    }
  }
  return frame;
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

nlohmann::json TextsObject(const telvor::CodecPairMap& map) {
  nlohmann::json object = nlohmann::json::object();
  if (const auto texts = telvor::MapTexts(map)) {
    for (const auto& [key, value] : *texts) object[key] = value;
  }
  return object;
}

// Writes the private key to `file`, mode 0600: a new file (never one that appeared meanwhile),
// or, with `fill`, the empty regular file found there (never through a link, nor into a file
// that is no longer empty). 0, or the errno of the step that failed (a new file is then
// removed).
int WriteKeyFile(const std::filesystem::path& file, const std::string& pem, bool fill) {
  const int fd = fill ? platform::OpenNoFollow(file, O_WRONLY)
                      : ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  struct stat st {};
  int failed = 0;
  if (fill && ::fstat(fd, &st) != 0) {
    failed = errno;
  } else if (fill && st.st_size != 0) {
    failed = EEXIST;  // someone else wrote it meanwhile: theirs stays
  } else if (fill && ::fchmod(fd, 0600) != 0) {
    failed = errno;
  } else {
    failed = platform::WriteAll(fd, pem);
  }
  if (::close(fd) != 0 && failed == 0) failed = errno;
  // A new file that did not get its key whole (a full disk) goes again.
  if (failed != 0 && !fill) ::unlink(file.c_str());
  return failed;
}

}  // namespace

ReportReceiver::ReportReceiver(std::filesystem::path root, std::vector<ReportFault> faults)
    : root_(std::move(root)), faults_(std::move(faults)) {}

ReportReceiver::~ReportReceiver() {
  Stop();
  if (listen_fd_ >= 0) close(listen_fd_);
  for (int fd : wake_) {
    if (fd >= 0) close(fd);
  }
}

int ReportReceiver::Bind(int port, const std::filesystem::path& key_file, std::string& error) {
  std::string private_pem;
  std::error_code ec;
  // A file that is there but empty (made beforehand, as mktemp does) gets the new key as well.
  bool reuse = false;
  if (!key_file.empty() && std::filesystem::exists(key_file, ec)) {
    std::string cause;
    std::optional<std::string> pem = platform::ReadRegularFile(key_file, &cause);
    if (!pem) {
      error = "cannot read the report key " + key_file.string() + ": " + cause;
      return -1;
    }
    private_pem = std::move(*pem);
    reuse = !private_pem.empty();
    fill_key_file_ = !reuse;
  }
  if (!MakeKeyPair(public_pem_, private_pem) ||
      !(private_key_ = telvor::RsaKey::FromPrivatePem(private_pem))) {
    error = reuse ? "no private key in " + key_file.string() : "cannot make the reporting key pair";
    return -1;
  }
  if (!key_file.empty() && !reuse) {
    new_key_file_ = key_file;
    new_private_pem_ = std::move(private_pem);
  }
  if (pipe2(wake_, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return -1;
  }
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // A restart on the same port must not wait for the connections it closed (TIME_WAIT); a
  // second listener is still refused.
  const int yes = 1;
  if (listen_fd_ >= 0) setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (listen_fd_ < 0 ||
      bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_fd_, 64) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    error = "reporting port " + std::to_string(port) + ": " + std::strerror(errno);
    return -1;
  }
  return ntohs(address.sin_port);
}

bool ReportReceiver::Publish(std::string& error, std::vector<std::filesystem::path>& made) {
  bool made_log = false;
  if (const int failed = log_.Open(root_ / kEventsFile, &made_log)) {
    error = "cannot write " + (root_ / kEventsFile).string() + ": " + std::strerror(failed);
    return false;
  }
  if (made_log) made.push_back(root_ / kEventsFile);
  if (!new_key_file_.empty()) {
    if (const int failed = WriteKeyFile(new_key_file_, new_private_pem_, fill_key_file_)) {
      error = "cannot write the report key " + new_key_file_.string() + ": " +
              std::strerror(failed);
      return false;
    }
    if (!fill_key_file_) made.push_back(new_key_file_);
  }
  // Replaced whole: an installer starting meanwhile reads the old key or the new, never a part.
  // Last of what it writes: an old key it replaced cannot be given back when a later step fails.
  if (const int failed = platform::ReplaceFileContents(root_ / kPublicKeyFile, public_pem_, 0644)) {
    error = "cannot write " + (root_ / kPublicKeyFile).string() + ": " + std::strerror(failed);
    return false;
  }
  return true;
}

void ReportReceiver::Start() {
  if (listen_fd_ < 0 || accept_thread_.joinable()) return;
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

void ReportReceiver::Stop() {
  if (stop_.exchange(true)) return;
  if (wake_[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(wake_[1], &byte, 1);
  }
  if (accept_thread_.joinable()) accept_thread_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& connection : connections) connection.join();
}

void ReportReceiver::AcceptLoop() {
  for (;;) {
    if (!WaitFor(listen_fd_, POLLIN, wake_[0], Clock::time_point::max())) return;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    const uint64_t conn = ++conn_count_;
    connections_.emplace_back([this, fd, conn] { Serve(fd, conn); });
  }
}

ReportFault ReportReceiver::NextFault() {
  std::lock_guard lock(mutex_);
  if (faults_.empty()) return {};
  const ReportFault fault = faults_[std::min(fault_index_, faults_.size() - 1)];
  ++fault_index_;
  return fault;
}

void ReportReceiver::Serve(int fd, uint64_t conn) {
  const ReportFault fault = NextFault();
  const char* mode = ReportModeName(fault.mode);
  auto finish = [fd] { close(fd); };
  if (fault.mode == ReportFault::Mode::kClose) {
    // A reset, not an orderly close: a client that sees the end of the stream before its request
    // was refused takes it for an empty answer, which counts as delivered.
    const linger abort_now{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_now, sizeof abort_now);
    return finish();
  }

  const std::string frame = ReadFrame(fd, wake_[0]);
  const auto request = telvor::ReceiveRequest(frame, *private_key_);
  bool recorded = false;
  {
    std::lock_guard lock(log_mutex_);
    // The frame's lines go to the file as one block: its events are recorded all or none.
    std::string block;
    auto add = [&](nlohmann::json line) {
      line["seq"] = ++seq_;
      line["conn"] = conn;
      line["mode"] = mode;
      block += line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      block += '\n';
    };
    if (!request) {
      add({{"error", "undecodable frame"}, {"size", frame.size()}});
    } else {
      for (const auto& event : request->events) {
        add({{"app_key", std::string(request->package.app_key_.view())},
             {"event_code", std::string(event.event_code_.view())},
             {"time_ms", event.time_ms_},
             {"params", TextsObject(event.params_)}});
      }
    }
    // A frame that could not be written leaves a gap in "seq".
    recorded = log_.Append(block) == 0;
  }
  if (!request) return finish();
  // Events the receiver could not record are refused, so that the sender keeps them.
  const ReportFault::Mode answer = recorded ? fault.mode : ReportFault::Mode::kFail;

  switch (answer) {
    case ReportFault::Mode::kSilent:
    case ReportFault::Mode::kClose:
      break;
    case ReportFault::Mode::kHang:
      WaitFor(-1, 0, wake_[0], Clock::time_point::max());
      break;
    case ReportFault::Mode::kFlood: {
      const std::string bytes(4096, 'x');
      while (!stop_ && SendAll(fd, bytes)) {
      }
      break;
    }
    case ReportFault::Mode::kOk:
    case ReportFault::Mode::kFail:
    case ReportFault::Mode::kSlow: {
      telvor::ResponsePackage response;
      response.result_ = answer == ReportFault::Mode::kFail ? -1 : 0;
      const auto reply = telvor::MakeReplyFrame(response, request->session_key_text);
      if (!reply) break;
      if (answer != ReportFault::Mode::kSlow) {
        SendAll(fd, *reply);
        break;
      }
      WaitFor(-1, 0, wake_[0], Clock::now() + std::chrono::milliseconds(fault.delay_ms));
      if (stop_) break;
      for (size_t at = 0; at < reply->size() && !stop_; at += kSlowPiece) {
        SendAll(fd, std::string_view(*reply).substr(at, kSlowPiece));
        std::this_thread::sleep_for(kSlowPause);
      }
      break;
    }
  }
  finish();
}

}  // namespace backend
