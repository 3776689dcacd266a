/*
 * Checks Md5 against the RFC 1321 test digests and against OpenSSL's EVP MD5. Of hashes a whole
 * buffer in one call. Update takes the input in pieces and Final closes it. Every digest is
 * compared as lower-case hex from ToHexLower.
 */
#include "platform/base/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The reference digest from OpenSSL is copied into an Md5::Digest so both sides are rendered by
// the same ToHexLower; MD5 digests are 16 bytes, hence the fixed copy.
std::string OracleMd5(const std::vector<uint8_t>& data) {
  unsigned char out[16];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, EVP_md5(), nullptr);
  platform::Md5::Digest d;
  std::copy(out, out + 16, d.begin());
  return platform::Md5::ToHexLower(d);
}

TEST(Md5, Rfc1321TestSuite) {
  struct Case { const char* in; const char* digest; };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::Md5::ToHexLower(platform::Md5::Of(c.in, std::char_traits<char>::length(c.in))),
              c.digest)
        << c.in;
  }
}

// Lengths around the 56- and 64-byte padding edges, fed in uneven pieces, against OpenSSL.
TEST(Md5, MatchesOracleAcrossBlockEdgesAndSplits) {
  // A fixed seed gives the same data on every run, so a failing length and piece size can be
  // repeated.
  std::mt19937 rng(7);
  // Lengths 55 and 56 straddle the point where padding spills into a second block: 55 bytes plus
  // the 0x80 byte plus 8 length bytes is exactly 64, while 56 needs 128.
  for (size_t len : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 1000, 65536, 100003}) {
    std::vector<uint8_t> data(len);
    for (auto& b : data) b = uint8_t(rng());
    // Piece 65535 is larger than most lengths here, so it also covers a single Update of the whole
    // input.
    for (size_t piece : {size_t(1), size_t(7), size_t(64), size_t(65535)}) {
      platform::Md5 md5;
      // The last piece is cut short by min; for example length 65 in pieces of 64 is fed as 64
      // then 1.
      for (size_t off = 0; off < len; off += piece) md5.Update(data.data() + off, std::min(piece, len - off));
      EXPECT_EQ(platform::Md5::ToHexLower(md5.Final()), OracleMd5(data)) << len << "/" << piece;
    }
  }
}

}  // namespace
