/*
 * Computes the MD5 digest. Update gathers bytes in the 64-byte buffer_ and hands each full block
 * to Transform, which mixes it into the four 32-bit words of state_. Final pads the message,
 * appends its bit length, and writes state_ out as the digest. count_ holds the running length in
 * bits as two 32-bit halves, low half first. Reset puts the fixed starting state in place, Of
 * hashes one whole buffer, and ToHexLower gives the lowercase hex text.
 */
#include "platform/base/md5.h"

#include <cstring>

#include "platform/base/hex.h"

namespace platform {
namespace {

// c is between 4 and 23 in every use here, so neither shift is by 32.
inline uint32_t Rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

// The load is little-endian whatever the host's byte order: bytes 01 02 03 04 give 0x04030201.
inline uint32_t Load32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void Store32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// F takes y's bit where x has a 1 and z's bit elsewhere, with one fewer operation than (x & y) |
// (~x & z).
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// These multi-statement macros have no braces, so each use must be a whole statement, never the
// body of an unbraced if.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
  (a) += f((b), (c), (d)) + (x) + (t);   \
  (a) = Rotl((a), (s)) + (b)
// G's two terms share no bit, so their sum is G; adding them apart lets the processor start on
// the term that does not wait for b.
#define MD5_STEP_G(a, b, c, d, x, t, s) \
  (a) += ((c) & ~(d)) + (x) + (t);      \
  (a) += (b) & (d);                     \
  (a) = Rotl((a), (s)) + (b)

}  // namespace

void Md5::Reset() {
  // These are the starting words the MD5 standard fixes.
  state_[0] = 0x67452301u;
  state_[1] = 0xefcdab89u;
  state_[2] = 0x98badcfeu;
  state_[3] = 0x10325476u;
  count_[0] = count_[1] = 0;
  // Clearing buffer_ does not change any result, since `used` tracks the valid bytes; it only
  // drops earlier input.
  std::memset(buffer_, 0, sizeof buffer_);
}

void Md5::Transform(const uint8_t block[64]) {
  uint32_t x[16];
  // The block is read as sixteen little-endian words.
  for (int i = 0; i < 16; ++i) x[i] = Load32(block + 4 * i);
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];

  // Round 1 takes the words in order 0 to 15 with shifts 7, 12, 17, 22, and the registers rotate
  // roles each step.
  MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478u, 7);
  MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756u, 12);
  MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070dbu, 17);
  MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceeeu, 22);
  MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0fafu, 7);
  MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62au, 12);
  MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613u, 17);
  MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501u, 22);
  MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8u, 7);
  MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7afu, 12);
  MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1u, 17);
  MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7beu, 22);
  MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122u, 7);
  MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193u, 12);
  MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438eu, 17);
  MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821u, 22);

  // Round 2 takes words from 1 in steps of 5 mod 16 (1, 6, 11, 0, ...) with shifts 5, 9, 14, 20.
  MD5_STEP_G(a, b, c, d, x[1], 0xf61e2562u, 5);
  MD5_STEP_G(d, a, b, c, x[6], 0xc040b340u, 9);
  MD5_STEP_G(c, d, a, b, x[11], 0x265e5a51u, 14);
  MD5_STEP_G(b, c, d, a, x[0], 0xe9b6c7aau, 20);
  MD5_STEP_G(a, b, c, d, x[5], 0xd62f105du, 5);
  MD5_STEP_G(d, a, b, c, x[10], 0x02441453u, 9);
  MD5_STEP_G(c, d, a, b, x[15], 0xd8a1e681u, 14);
  MD5_STEP_G(b, c, d, a, x[4], 0xe7d3fbc8u, 20);
  MD5_STEP_G(a, b, c, d, x[9], 0x21e1cde6u, 5);
  MD5_STEP_G(d, a, b, c, x[14], 0xc33707d6u, 9);
  MD5_STEP_G(c, d, a, b, x[3], 0xf4d50d87u, 14);
  MD5_STEP_G(b, c, d, a, x[8], 0x455a14edu, 20);
  MD5_STEP_G(a, b, c, d, x[13], 0xa9e3e905u, 5);
  MD5_STEP_G(d, a, b, c, x[2], 0xfcefa3f8u, 9);
  MD5_STEP_G(c, d, a, b, x[7], 0x676f02d9u, 14);
  MD5_STEP_G(b, c, d, a, x[12], 0x8d2a4c8au, 20);

  // Round 3 takes words from 5 in steps of 3 mod 16 (5, 8, 11, 14, 1, ...) with shifts 4, 11, 16,
  // 23.
  MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942u, 4);
  MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681u, 11);
  MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122u, 16);
  MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380cu, 23);
  MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44u, 4);
  MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9u, 11);
  MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60u, 16);
  MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70u, 23);
  MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6u, 4);
  MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fau, 11);
  MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085u, 16);
  MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05u, 23);
  MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039u, 4);
  MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5u, 11);
  MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8u, 16);
  MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665u, 23);

  // Round 4 takes words from 0 in steps of 7 mod 16 (0, 7, 14, 5, ...) with shifts 6, 10, 15, 21.
  MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244u, 6);
  MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97u, 10);
  MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7u, 15);
  MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039u, 21);
  MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3u, 6);
  MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92u, 10);
  MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47du, 15);
  MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1u, 21);
  MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4fu, 6);
  MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0u, 10);
  MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314u, 15);
  MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1u, 21);
  MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82u, 6);
  MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235u, 10);
  MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bbu, 15);
  MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391u, 21);

  // The block's result is added to the state rather than stored, so each block builds on all the
  // blocks before it.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void Md5::Update(const void* data, size_t len) {
  const auto* in = static_cast<const uint8_t*>(data);
  // These are the bytes already waiting in buffer_: the bit count turned to bytes, mod 64. For
  // example, 100 bytes so far (800 bits) leaves 36 waiting.
  size_t used = (count_[0] >> 3) & 0x3f;

  // The sum is done in 64 bits, so a carry out of the low half reaches the high half.
  uint64_t bits = (uint64_t(count_[1]) << 32 | count_[0]) + (uint64_t(len) << 3);
  count_[0] = uint32_t(bits);
  count_[1] = uint32_t(bits >> 32);

  if (used != 0) {
    size_t room = 64 - used;
    // Too few bytes to fill the block, so they just wait in buffer_.
    if (len < room) {
      std::memcpy(buffer_ + used, in, len);
      return;
    }
    std::memcpy(buffer_ + used, in, room);
    // For example, with 36 bytes waiting and 100 new, 28 complete the buffered block, one full
    // block of the remaining 72 is hashed directly, and 8 are kept.
    Transform(buffer_);
    in += room;
    len -= room;
  }
  // Full blocks are hashed straight from the input without copying.
  for (; len >= 64; in += 64, len -= 64) Transform(in);
  std::memcpy(buffer_, in, len);
}

// Final does not reset the object, so Reset must run before it hashes another message.
Md5::Digest Md5::Final() {
  // The length is taken before padding, because the Update calls below add to count_.
  uint8_t length[8];
  Store32(length, count_[0]);
  Store32(length + 4, count_[1]);

  // The first padding byte is 0x80 and the initializer zeroes the rest.
  static const uint8_t kPadding[64] = {0x80};
  size_t used = (count_[0] >> 3) & 0x3f;
  // Padding brings the data to 56 mod 64 so that the 8-byte length ends a block. For example, used
  // 36 pads 20, and used 60 pads 60 into a second block.
  size_t pad = used < 56 ? 56 - used : 120 - used;
  Update(kPadding, pad);
  // This Update completes a block, so every byte has reached state_ after it.
  Update(length, 8);

  Digest digest;
  // The state words are written little-endian, state_[0] first.
  for (int i = 0; i < 4; ++i) Store32(digest.data() + 4 * i, state_[i]);
  return digest;
}

Md5::Digest Md5::Of(const void* data, size_t len) {
  Md5 md5;
  md5.Update(data, len);
  return md5.Final();
}

std::string Md5::ToHexLower(const Digest& digest) { return platform::HexLower(digest); }

}  // namespace platform
