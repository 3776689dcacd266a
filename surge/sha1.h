// SHA-1 (FIPS 180-4), computed by OpenSSL. Feed with Update, finish with Final; Reset starts
// over. Failed() tells that the library refused a step (only when out of memory); the digest
// Final gave is then meaningless.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "surge/evp_digest.h"

namespace surge {

class CSHA1 {
 public:
  using Digest = std::array<uint8_t, 20>;

  CSHA1();
  // Frees the context, which wipes it, so no message state outlives the engine.
  virtual ~CSHA1();

  void Reset();
  void Update(const void* data, size_t len);
  // Pads and finishes; Reset before reuse.
  Digest Final();
  bool Failed() const { return engine_.failed(); }

 private:
  EvpDigest engine_;
};

}  // namespace surge
