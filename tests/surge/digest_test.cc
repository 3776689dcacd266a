/*
 * Checks surge's file digest functions for MD5, CRC-32, SHA-1 and SHA-256 against independent
 * references: OpenSSL's EVP digests and zlib's crc32. The kAlgos table pairs each algorithm's path
 * overload and FILE* overload with its reference, so one loop covers all four algorithms over many
 * sizes. Fixed digests pin the exact lowercase text, the zero padding of CRC-32 and the result for
 * an empty file. Other tests check two failure cases: a missing path or a null handle fails
 * without touching the output string, and a set internal or user stop event gives CANCELED.
 */
#include "surge/digest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <string>

#include "surge/crc32.h"
#include "tests/support/http_test_server/http_test_server.h"
#include "tests/surge/test_util.h"

namespace {

// Turns n bytes into lowercase hex, high nibble first, two characters per byte; for example the
// byte 0x0f gives "0f".
std::string Hex(const unsigned char* p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s.push_back(d[p[i] >> 4]);
    s.push_back(d[p[i] & 15]);
  }
  return s;
}

// Reference digest from OpenSSL's one-shot EVP_Digest. out is sized for the largest digest any EVP
// method can produce, and len receives the real length, such as 16 bytes for MD5 or 32 for
// SHA-256.
std::string Oracle(const EVP_MD* md, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
  return Hex(out, len);
}

// Reference CRC-32 from zlib, printed as exactly eight lowercase hex digits with zero padding.
// Here 0x352441c2 gives "352441c2" and 0 gives "00000000"; text holds the eight digits plus the
// terminator.
std::string CrcOracle(const std::string& data) {
  char text[9];
  uLong c = crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  snprintf(text, sizeof(text), "%08lx", c);
  return text;
}

using PathFn = surge::Result (*)(const std::string&, const surge::Options*, std::string&);
using HandleFn = surge::Result (*)(FILE*, const surge::Options*, std::string&);

// One row per algorithm. Each overloaded GetFile* function is named twice, and the PathFn and
// HandleFn pointer types select the path overload and the FILE* overload respectively.
struct Algo {
  const char* name;
  PathFn by_path;
  HandleFn by_handle;
  std::string (*oracle)(const std::string&);
};

const Algo kAlgos[] = {
    {"md5", surge::GetFileMd5, surge::GetFileMd5, [](const std::string& d) { return Oracle(EVP_md5(), d); }},
    {"crc32", surge::GetFileCrc32, surge::GetFileCrc32, CrcOracle},
    {"sha1", surge::GetFileSha1, surge::GetFileSha1, [](const std::string& d) { return Oracle(EVP_sha1(), d); }},
    {"sha256", surge::GetFileSha256, surge::GetFileSha256, [](const std::string& d) { return Oracle(EVP_sha256(), d); }},
};

TEST(Digest, EveryAlgorithmMatchesTheOracleOverPathAndHandle) {
  surge_test::TempDir dir;
  // Around the 64-byte block, the 1024-byte read and the 64 KiB batch handed to the engine.
  const size_t sizes[] = {0,    1,    3,    55,    56,    63,    64,     65,     1023,
                          1024, 1025, 4103, 65535, 65536, 65537, 197608, 1048576};
  // Each size gets its own content seed (size + 3) and its own file, so the oracle and all four
  // algorithms read the same bytes.
  for (size_t size : sizes) {
    std::string data = http_test::MakeContent(size, static_cast<uint32_t>(size + 3));
    std::string path = dir.File("f" + std::to_string(size));
    surge_test::WriteFile(path, data);
    for (const Algo& a : kAlgos) {
      SCOPED_TRACE(std::string(a.name) + " size " + std::to_string(size));
      std::string expected = a.oracle(data);
      std::string text;
      // The path form accepts nullptr options.
      ASSERT_EQ(a.by_path(path, nullptr, text), surge::SUCCESSED);
      EXPECT_EQ(text, expected);

      FILE* f = fopen(path.c_str(), "rb");
      ASSERT_NE(f, nullptr);
      fseek(f, 0, SEEK_END);  // the function rewinds first
      std::string via_handle;
      surge::Options options;
      // A default Options starts with its internal stop event set, as the stop test below relies
      // on. It is reset here, otherwise the handle call would report CANCELED.
      options.internal_stop_event->Reset();
      ASSERT_EQ(a.by_handle(f, &options, via_handle), surge::SUCCESSED);
      EXPECT_EQ(via_handle, expected);
      // The handle stays open and usable.
      EXPECT_EQ(fseek(f, 0, SEEK_SET), 0);
      fclose(f);
    }
  }
}

// Fixed digests of "abc", "123456789" and an empty file pin the exact output text without the
// oracles. text is reused across calls, so each successful call must replace what it held.
TEST(Digest, KnownVectors) {
  surge_test::TempDir dir;
  std::string path = dir.File("abc");
  surge_test::WriteFile(path, "abc");
  std::string text;
  ASSERT_EQ(surge::GetFileSha1(path, nullptr, text), surge::SUCCESSED);
  EXPECT_EQ(text, "a9993e364706816aba3e25717850c26c9cd0d89d");
  ASSERT_EQ(surge::GetFileSha256(path, nullptr, text), surge::SUCCESSED);
  EXPECT_EQ(text, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  ASSERT_EQ(surge::GetFileCrc32(path, nullptr, text), surge::SUCCESSED);
  EXPECT_EQ(text, "352441c2");
  surge_test::WriteFile(path, "123456789");
  ASSERT_EQ(surge::GetFileCrc32(path, nullptr, text), surge::SUCCESSED);
  EXPECT_EQ(text, "cbf43926");
  surge_test::WriteFile(path, "");
  ASSERT_EQ(surge::GetFileMd5(path, nullptr, text), surge::SUCCESSED);
  EXPECT_EQ(text, "d41d8cd98f00b204e9800998ecf8427e");
  ASSERT_EQ(surge::GetFileCrc32(path, nullptr, text), surge::SUCCESSED);
  EXPECT_EQ(text, "00000000");
  ASSERT_EQ(surge::GetFileSha1(path, nullptr, text), surge::SUCCESSED);
  EXPECT_EQ(text, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  ASSERT_EQ(surge::GetFileSha256(path, nullptr, text), surge::SUCCESSED);
  EXPECT_EQ(text, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// One million bytes crosses the 1024-byte read and the 64 KiB batch many times. Unlike the main
// loop, the handle form gets nullptr options here.
TEST(Digest, AMillionAsOverPathAndHandle) {
  surge_test::TempDir dir;
  std::string path = dir.File("a");
  surge_test::WriteFile(path, std::string(1000000, 'a'));
  struct Answer {
    PathFn by_path;
    HandleFn by_handle;
    const char* expected;
  };
  const Answer answers[] = {
      {surge::GetFileSha1, surge::GetFileSha1, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {surge::GetFileSha256, surge::GetFileSha256,
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}};
  for (const Answer& a : answers) {
    std::string text;
    EXPECT_EQ(a.by_path(path, nullptr, text), surge::SUCCESSED);
    EXPECT_EQ(text, a.expected);
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string via_handle;
    EXPECT_EQ(a.by_handle(f, nullptr, via_handle), surge::SUCCESSED);
    fclose(f);
    EXPECT_EQ(via_handle, a.expected);
  }
}

TEST(Digest, Crc32KeepsLeadingZeros) {
  surge_test::TempDir dir;
  // Find a short input whose CRC-32 is below 0x10000000.
  std::string data;
  // Tries "x0", "x1" and so on until a CRC below 0x10000000 appears, so that its top hex digit is
  // zero. The loop has no bound and stops at the first hit.
  for (uint32_t i = 0;; ++i) {
    data = "x" + std::to_string(i);
    surge::Crc32 crc;
    crc.Update(data.data(), data.size());
    if (crc.Final() < 0x10000000u) break;
  }
  std::string path = dir.File("z");
  surge_test::WriteFile(path, data);
  std::string text;
  ASSERT_EQ(surge::GetFileCrc32(path, nullptr, text), surge::SUCCESSED);
  // Eight characters with a leading '0' show the value was zero-padded and not printed at its
  // natural width.
  EXPECT_EQ(text.size(), 8u);
  EXPECT_EQ(text[0], '0');
  EXPECT_EQ(text, CrcOracle(data));
}

TEST(Digest, MissingPathOrHandleFails) {
  for (const Algo& a : kAlgos) {
    // A failed call must leave text as it was, and the "unchanged" marker makes any write visible.
    std::string text = "unchanged";
    EXPECT_EQ(a.by_path("/nonexistent/dir/file", nullptr, text), surge::CALCULATE_HASH_FAILED);
    EXPECT_EQ(a.by_handle(nullptr, nullptr, text), surge::CALCULATE_HASH_FAILED);
    EXPECT_EQ(text, "unchanged");
  }
}

TEST(Digest, StopSeenGivesCanceledAndLeavesTextUnchanged) {
  surge_test::TempDir dir;
  std::string path = dir.File("big");
  surge_test::WriteFile(path, http_test::MakeContent(8192));
  // internal_stopped keeps the default internal event, which is set. user_stopped clears that
  // event and adds a user event constructed with true, so each kind of stop alone must be enough
  // to give CANCELED.
  surge::Options internal_stopped;  // internal stop event starts set
  surge::Options user_stopped;
  user_stopped.internal_stop_event->Reset();
  user_stopped.user_stop_event = std::make_shared<surge::Event>(true);
  for (const Algo& a : kAlgos) {
    for (const surge::Options* o : {&internal_stopped, &user_stopped}) {
      std::string text = "unchanged";
      EXPECT_EQ(a.by_path(path, o, text), surge::CANCELED) << a.name;
      EXPECT_EQ(text, "unchanged");
    }
  }
}

}  // namespace
