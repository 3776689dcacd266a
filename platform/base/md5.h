// MD5 message digest (RFC 1321). The project's one MD5 engine: the installer's file checks, the
// downloader's digests and the names of kernel objects all use it. Installer code reaches it
// through common/utils/md5.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class Md5 {
 public:
  using Digest = std::array<uint8_t, 16>;

  Md5() { Reset(); }

  // Back to the RFC 1321 initial state.
  void Reset();
  // Feeds `len` bytes; any length, any number of calls.
  void Update(const void* data, size_t len);
  // Pads, finishes and returns the digest; the context must be Reset before reuse.
  Digest Final();

  // Digest of one buffer, for callers that have everything in memory.
  static Digest Of(const void* data, size_t len);
  // Lower-case hexadecimal text of a digest.
  static std::string ToHexLower(const Digest& digest);

 private:
  void Transform(const uint8_t block[64]);

  uint32_t state_[4];
  uint32_t count_[2];  // message length in bits, low word first
  uint8_t buffer_[64];
};

}  // namespace platform
