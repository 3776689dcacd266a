// One exchange with the reporting service: the request frame out, the reply back.
//
// TcpUploader opens one TCP connection per exchange (resolved with getaddrinfo), sends the
// frame, closes its sending side and reads the reply until the service closes. Every wait is
// bounded: the connect and each receive by the time-outs of the moment (3000 ms while the
// transport runs, 500 ms once it is stopping), each send by the receive time-out, and the whole
// exchange by their sum; a reply longer than kMaxReplyBytes is a failure before it is stored.
//
// Threads: Send may run on several workers at once; an uploader holds no state between calls.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class TelvorUploader {
 public:
  virtual ~TelvorUploader() = default;
  // True when the frame was sent and the service closed the connection after its reply (which
  // may be empty); false on any failure.
  virtual bool Send(const std::string& host, uint16_t port, const std::string& request,
                    std::string& reply) = 0;
};

// The uploader of a type the SDK does not carry: every exchange fails.
class HttpUploader : public TelvorUploader {
 public:
  bool Send(const std::string& host, uint16_t port, const std::string& request,
            std::string& reply) override;
};

class TcpUploader : public TelvorUploader {
 public:
  // A reply frame's 2-byte length bounds what a well-formed reply can be.
  static constexpr size_t kMaxReplyBytes = 65535;
  static constexpr int kSocketBufferBytes = 65536;
  static constexpr size_t kReceiveChunk = 512;
  static constexpr std::chrono::milliseconds kRunningTimeout{3000};
  static constexpr std::chrono::milliseconds kStoppingTimeout{500};

  // `running` is the transport's running flag; it chooses the time-outs of each exchange.
  explicit TcpUploader(std::shared_ptr<const std::atomic<bool>> running);

  bool Send(const std::string& host, uint16_t port, const std::string& request,
            std::string& reply) override;

 private:
  std::shared_ptr<const std::atomic<bool>> running_;
};

// The uploader for the SDK's uploader type: TCP for 1, else HttpUploader.
std::shared_ptr<TelvorUploader> MakeUploader(int uploader_type,
                                             std::shared_ptr<const std::atomic<bool>> running);
