// SHA-256 (FIPS 180-4), computed by OpenSSL. Update any number of times, then Final once.
// Failed() tells that the library refused a step (only when out of memory); the digest Final
// gave is then meaningless.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "surge/evp_digest.h"

namespace surge {

struct Sha256 {
  using Digest = std::array<uint8_t, 32>;

  Sha256();

  void Update(const void* data, size_t len);
  Digest Final();
  bool Failed() const { return engine.failed(); }

  EvpDigest engine;
};

}  // namespace surge
