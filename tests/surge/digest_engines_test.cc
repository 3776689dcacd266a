// The digest engines on their own: published known answers, and input fed in pieces of odd
// sizes giving the same digest as in one piece.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/hex.h"
#include "surge/crc32.h"
#include "surge/sha1.h"
#include "surge/sha256.h"
#include "tests/support/http_test_server/http_test_server.h"

namespace {

// Feeds `data` in pieces of the given sizes, cycling through them, and gives the digest text.
using Engine = std::function<std::string(const std::string& data, const std::vector<size_t>&)>;

template <typename Fn>
void InPieces(const std::string& data, const std::vector<size_t>& pieces, Fn update) {
  size_t offset = 0;
  for (size_t i = 0; offset < data.size(); ++i) {
    size_t n =
        pieces.empty() ? data.size() : std::min(pieces[i % pieces.size()], data.size() - offset);
    update(data.data() + offset, n);
    offset += n;
  }
}

// CSHA1 and Sha256 alike.
template <typename Sha>
std::string ShaOf(const std::string& data, const std::vector<size_t>& pieces) {
  Sha sha;
  InPieces(data, pieces, [&](const char* p, size_t n) { sha.Update(p, n); });
  const typename Sha::Digest digest = sha.Final();
  EXPECT_FALSE(sha.Failed());
  return platform::HexLower(digest);
}

const Engine Sha1Of = ShaOf<surge::CSHA1>;
const Engine Sha256Of = ShaOf<surge::Sha256>;

std::string Crc32Of(const std::string& data, const std::vector<size_t>& pieces) {
  surge::Crc32 crc;
  InPieces(data, pieces, [&](const char* p, size_t n) { crc.Update(p, n); });
  char text[9];
  snprintf(text, sizeof(text), "%08x", static_cast<unsigned>(crc.Final()));
  return text;
}

struct KnownAnswer {
  const char* engine;
  Engine digest;
  std::string input;
  const char* expected;
};

TEST(DigestEngines, GiveThePublishedAnswers) {
  const std::string million_a(1000000, 'a');
  const KnownAnswer answers[] = {
      {"sha1", Sha1Of, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"sha1", Sha1Of, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"sha1", Sha1Of, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"sha1", Sha1Of, million_a, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {"sha256", Sha256Of, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"sha256", Sha256Of, "abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"sha256", Sha256Of, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"sha256", Sha256Of, million_a,
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"crc32", Crc32Of, "", "00000000"},
      {"crc32", Crc32Of, "abc", "352441c2"},
      {"crc32", Crc32Of, "123456789", "cbf43926"},
      {"crc32", Crc32Of, "The quick brown fox jumps over the lazy dog", "414fa339"},
  };
  for (const KnownAnswer& a : answers) {
    SCOPED_TRACE(std::string(a.engine) + " of " + std::to_string(a.input.size()) + " bytes");
    EXPECT_EQ(a.digest(a.input, {}), a.expected);
  }
}

TEST(DigestEngines, PiecesOfOddSizesGiveTheOneShotDigest) {
  const std::string data = http_test::MakeContent(100000, 7);
  // Sizes that straddle the 64-byte block in every way, one byte at a time included.
  const std::vector<std::vector<size_t>> splits = {
      {1}, {3, 5, 7}, {63}, {65}, {13, 64, 127, 1}, {1023, 1025}, {4097, 31}, {65537}};
  const std::pair<const char*, Engine> engines[] = {
      {"sha1", Sha1Of}, {"sha256", Sha256Of}, {"crc32", Crc32Of}};
  for (const auto& [name, digest] : engines) {
    const std::string one_shot = digest(data, {});
    for (const auto& split : splits) {
      SCOPED_TRACE(std::string(name) + " in pieces starting " + std::to_string(split[0]));
      EXPECT_EQ(digest(data, split), one_shot);
    }
  }
}

TEST(DigestEngines, Sha1ResetStartsOver) {
  surge::CSHA1 sha1;
  sha1.Update("garbage", 7);
  sha1.Reset();
  sha1.Update("abc", 3);
  EXPECT_EQ(platform::HexLower(sha1.Final()), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // After a finished digest as well.
  sha1.Reset();
  EXPECT_EQ(platform::HexLower(sha1.Final()), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_FALSE(sha1.Failed());
}

TEST(DigestEngines, Crc32StateIsTheRunningRegister) {
  // Start value all ones, final value complemented: the record's state after "123456789" is the
  // complement of the check value.
  surge::Crc32 crc;
  EXPECT_EQ(crc.state, 0xFFFFFFFFu);
  crc.Update("123456789", 9);
  EXPECT_EQ(crc.state, ~0xCBF43926u);
  EXPECT_EQ(crc.Final(), 0xCBF43926u);
}

}  // namespace
