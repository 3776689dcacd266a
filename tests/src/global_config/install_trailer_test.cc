/*
 * Checks ReadInstallTrailer, which finds a JSON payload stored just before a fixed-size trailer at
 * the end of an executable. The trailer holds a 2-byte little-endian magic, a 4-byte little-endian
 * payload length and 32 hex MD5 characters. The rest of its 38 bytes is padded with zeros, then
 * come a terminator byte and one unread byte. Each failure is expected at its own step: size,
 * magic, payload read or digest, and it returns an empty json. MakeInstallTrailer builds the same
 * layout for a round trip.
 */
#include "src/global_config/install_trailer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/test_util/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using mirolan::kInstallTrailerSize;
using mirolan::MakeInstallTrailer;
using mirolan::ReadInstallTrailer;
using mirolan::TrailerResult;
using mirolan::TrailerStatus;

// Digest text from an independent MD5 implementation.
std::string Md5Hex(const std::string& data, bool upper) {
  // EVP_Digest sets length to 16 for MD5, and each byte becomes two hex characters. two has room
  // for those two characters plus the terminator snprintf writes.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, upper ? "%02X" : "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

// For magic 0x0EF4 and length 36 the bytes start F4 0E 24 00 00 00. resize(38) pads the digest
// text with zeros, or cuts it if longer. The terminator lands at index 38, making 40 bytes in all.
std::string Trailer(uint16_t magic, uint32_t length, const std::string& digest_text,
                    char terminator = '\0') {
  std::string t;
  t.push_back(static_cast<char>(magic & 0xFF));
  t.push_back(static_cast<char>(magic >> 8));
  for (int shift = 0; shift < 32; shift += 8) t.push_back(static_cast<char>(length >> shift));
  t += digest_text;
  t.resize(38, '\0');
  t.push_back(terminator);
  t.push_back('\x7F');  // not read
  return t;
}

class TrailerFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty()) << temp_.error();
    folder_ = temp_.path();
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Every call writes the same path, truncating it, so each case replaces the previous file.
  fs::path Write(const std::string& bytes) {
    const fs::path path = folder_ / "MirolanInstaller.exe";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
  }

  test_support::TempDir temp_{"trailer"};  // removed last
  fs::path folder_;
};

// kJson is 36 bytes, so with this prefix the payload starts at byte 5000.
const std::string kProgram(5000, '\x90');  // stands for the executable's own bytes
const std::string kJson = R"({"channel_id":4100,"install_mode":2})";

TEST_F(TrailerFile, GoodTrailerEitherDigestCase) {
  // Uppercase and lowercase hex digest text must both be accepted.
  for (bool upper : {true, false}) {
    const auto path = Write(kProgram + kJson + Trailer(0x0EF4, kJson.size(), Md5Hex(kJson, upper)));
    const TrailerResult r = ReadInstallTrailer(path);
    EXPECT_EQ(r.status, TrailerStatus::kOk) << upper;
    EXPECT_EQ(r.json, kJson);
  }
}

TEST_F(TrailerFile, WholeFileIsJsonAndTrailer) {
  // The payload starts at byte 0, so the length reaches exactly to the file's start.
  const auto path = Write(kJson + Trailer(0x0EF4, kJson.size(), Md5Hex(kJson, true)));
  EXPECT_EQ(ReadInstallTrailer(path).json, kJson);
}

TEST_F(TrailerFile, ZeroByteInsideCoveredByDigestTextStopsThere) {
  const std::string payload = std::string("{\"a\":1}") + '\0' + "junk";
  // The digest covers all bytes, including the zero and "junk", but the returned json ends at the
  // first zero byte.
  const auto path = Write(kProgram + payload + Trailer(0x0EF4, payload.size(), Md5Hex(payload, true)));
  const TrailerResult r = ReadInstallTrailer(path);
  EXPECT_EQ(r.status, TrailerStatus::kOk);
  EXPECT_EQ(r.json, "{\"a\":1}");
}

struct BadCase {
  const char* label;
  std::string bytes;
  TrailerStatus status;
};

TEST_F(TrailerFile, DamagedTrailersFailAtTheirStep) {
  const std::string good_digest = Md5Hex(kJson, true);
  std::string wrong_digest = good_digest;
  // Swapping the first character guarantees a different digest whatever that character was.
  wrong_digest[0] = wrong_digest[0] == 'A' ? 'B' : 'A';
  // 39 bytes is one short of a trailer, so the magic cannot be read. Length 0 is expected to count
  // as a bad magic. A length one past the file's start, or 0xFFFFFFF0, fails the payload read. The
  // 31-character digest leaves a zero where the 32nd character belongs. Length 35 makes the reader
  // hash one byte less than the digest text covers.
  const BadCase cases[] = {
      {"empty file", "", TrailerStatus::kMagicReadFailed},
      {"shorter than a trailer", std::string(39, 'x'), TrailerStatus::kMagicReadFailed},
      {"no trailer", kProgram, TrailerStatus::kBadMagic},
      {"bad magic", kProgram + kJson + Trailer(0x0EF5, kJson.size(), good_digest),
       TrailerStatus::kBadMagic},
      {"length 0", kProgram + Trailer(0x0EF4, 0, Md5Hex("", true)), TrailerStatus::kBadMagic},
      {"length past the file", kJson + Trailer(0x0EF4, kJson.size() + 1, good_digest),
       TrailerStatus::kJsonReadFailed},
      {"huge length", kProgram + Trailer(0x0EF4, 0xFFFFFFF0u, good_digest),
       TrailerStatus::kJsonReadFailed},
      {"digest mismatch", kProgram + kJson + Trailer(0x0EF4, kJson.size(), wrong_digest),
       TrailerStatus::kMd5Mismatch},
      {"digest not ended by zero",
       kProgram + kJson + Trailer(0x0EF4, kJson.size(), good_digest, 'x'),
       TrailerStatus::kMd5Mismatch},
      {"digest too short", kProgram + kJson + Trailer(0x0EF4, kJson.size(), good_digest.substr(0, 31)),
       TrailerStatus::kMd5Mismatch},
      {"digest of other bytes",
       kProgram + kJson + Trailer(0x0EF4, kJson.size() - 1, Md5Hex(kJson, true)),
       TrailerStatus::kMd5Mismatch},
  };
  for (const BadCase& c : cases) {
    const TrailerResult r = ReadInstallTrailer(Write(c.bytes));
    EXPECT_EQ(r.status, c.status) << c.label;
    EXPECT_TRUE(r.json.empty()) << c.label;
  }
}

TEST_F(TrailerFile, MissingFileOrFolderFailsTheSizeStep) {
  // A missing file and a directory both fail before the magic is looked at.
  EXPECT_EQ(ReadInstallTrailer(folder_ / "missing.exe").status, TrailerStatus::kSizeFailed);
  EXPECT_EQ(ReadInstallTrailer(folder_).status, TrailerStatus::kSizeFailed);
}

TEST_F(TrailerFile, MakeInstallTrailerRoundTrips) {
  for (bool upper : {true, false}) {
    // The digest text sits right after the 2-byte magic and 4-byte length, at offset json size
    // plus 6.
    const std::string tail = MakeInstallTrailer(kJson, upper);
    ASSERT_EQ(tail.size(), kJson.size() + kInstallTrailerSize);
    EXPECT_EQ(tail.substr(kJson.size() + 6, 32), Md5Hex(kJson, upper));
    const TrailerResult r = ReadInstallTrailer(Write(kProgram + tail));
    EXPECT_EQ(r.status, TrailerStatus::kOk);
    EXPECT_EQ(r.json, kJson);
  }
}

}  // namespace
