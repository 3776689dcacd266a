// One OpenSSL message digest in progress (EVP interface). It owns its context, which is freed
// with it; freeing wipes the message state. Never throws: a step the library refuses (only when
// memory runs out or the algorithm is unavailable) marks the digest failed, and stays so until
// reset succeeds. One thread at a time.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace surge {

class EvpDigest {
 public:
  // Started: ready for update.
  explicit EvpDigest(const EVP_MD* md);

  EvpDigest(const EvpDigest&) = delete;
  EvpDigest& operator=(const EvpDigest&) = delete;

  // Starts over with empty input.
  void reset();
  void update(const void* data, size_t len);
  // Finishes into `out`, which must hold exactly the algorithm's digest size (else failed).
  // Reset before further use.
  void final(std::span<uint8_t> out);
  bool failed() const { return failed_; }

 private:
  struct ContextFree {
    void operator()(EVP_MD_CTX* ctx) const;
  };

  const EVP_MD* md_;
  std::unique_ptr<EVP_MD_CTX, ContextFree> ctx_;
  bool failed_ = false;
};

}  // namespace surge
