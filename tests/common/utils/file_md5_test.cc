/*
 * Checks FileMd5 and DigestFileRange against an MD5 computed in memory with OpenSSL's EVP
 * interface. The fixture makes a fresh folder per test with mkdtemp, writes seeded pseudo-random
 * bytes to files in it, and removes the folder afterwards. FileMd5 is expected to give the
 * uppercase hex digest of a path, or the text "null" for any path it cannot read. DigestFileRange
 * feeds bytes of an open descriptor into a caller's Md5 and returns the offset it reached, so
 * calls can be chained.
 */
#include "common/utils/file_md5.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/utils/encoding.h"
#include "platform/base/wide.h"

namespace {

namespace fs = std::filesystem;

// Reference digest: EVP_Digest hashes the whole buffer in one call, n receives the digest length,
// and only those n bytes are turned into hex.
std::string OracleMd5Upper(const std::vector<uint8_t>& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, EVP_md5(), nullptr);
  return utils::ToHexUpper({out, n});
}

class FileMd5Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so the string's buffer must be writable and
    // the chosen path is read back from it.
    std::string pattern = (fs::temp_directory_path() / "file_md5_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Write(const std::string& name, const std::vector<uint8_t>& data) {
    fs::path path = dir_ / fs::u8path(name);
    // The temporary ofstream is closed at the end of this statement, so the file is complete
    // before the path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return path;
  }
  static std::vector<uint8_t> Random(size_t size, uint32_t seed) {
    // A fixed seed gives the same bytes on every run, so a failing size can be reproduced; each
    // byte is the low 8 bits of one draw.
    std::mt19937 rng(seed);
    std::vector<uint8_t> data(size);
    for (auto& b : data) b = uint8_t(rng());
    return data;
  }

  fs::path dir_;
};

TEST_F(FileMd5Test, EmptyFileGivesTheDigestOfTheEmptyMessage) {
  EXPECT_EQ(utils::FileMd5(platform::WideFromPath(Write("empty", {}))), "D41D8CD98F00B204E9800998ECF8427E");
}

TEST_F(FileMd5Test, UnreadablePathsGiveNull) {
  // A missing file, a folder, an empty path and a path under a missing folder all give the same
  // "null" text.
  EXPECT_EQ(utils::FileMd5(platform::WideFromPath(dir_ / "missing.7z")), "null");
  EXPECT_EQ(utils::FileMd5(platform::WideFromPath(dir_)), "null");  // a folder
  EXPECT_EQ(utils::FileMd5(L""), "null");
  EXPECT_EQ(utils::FileMd5(platform::WideFromPath(dir_ / "missing" / "x")), "null");
}

TEST_F(FileMd5Test, SizesAroundTheBlockSizeMatchTheOracle) {
  // Sizes lie just below, on and just above 64 and 65536 bytes and a multiple of 65536, plus one
  // odd large size, so reads ending on or beside those boundaries are all covered; each size gets
  // its own seed.
  const size_t sizes[] = {1, 63, 64, 65, 65535, 65536, 65537, 3 * 65536 + 1, 1000003};
  uint32_t seed = 1;
  for (size_t size : sizes) {
    const auto data = Random(size, seed++);
    const fs::path path = Write("f" + std::to_string(size), data);
    EXPECT_EQ(utils::FileMd5(platform::WideFromPath(path)), OracleMd5Upper(data)) << size;
  }
}

TEST_F(FileMd5Test, LargeFileWithNonAsciiNameMatchesTheOracle) {
  // 64 MiB plus 17 bytes, so the file does not end on a 65536-byte boundary; the name holds a
  // space and non-ASCII characters for the path conversion.
  const auto data = Random(64 * 1024 * 1024 + 17, 42);
  const fs::path path = Write("组件 包.7z", data);
  EXPECT_EQ(utils::FileMd5(platform::WideFromPath(path)), OracleMd5Upper(data));
}

// A file digested in pieces, in any cut, gives the whole file's digest; a range reaching past the
// end stops at the end; a descriptor that cannot be read gives nothing.
TEST_F(FileMd5Test, RangesInPiecesAddUpToTheWholeFile) {
  const auto data = Random(3 * 65536 + 123, 7);
  const fs::path path = Write("pieces", data);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Each cut lists end offsets taken in turn; the empty list leaves everything to the final call,
  // and the last two cuts end at and past the file size.
  const std::vector<std::vector<uint64_t>> cuts = {
      {}, {1}, {65536}, {65537, 65538}, {100, 200000}, {data.size()}, {data.size() + 5000}};
  for (const auto& cut : cuts) {
    SCOPED_TRACE(::testing::PrintToString(cut));
    utils::Md5 md5;
    uint64_t at = 0;
    for (const uint64_t end : cut) {
      // Each call resumes at the offset the previous one reached and adds to the same Md5, so the
      // pieces chain into one digest.
      const std::optional<uint64_t> reached = utils::DigestFileRange(fd, at, end, md5);
      ASSERT_TRUE(reached);
      // An end past the file stops at the size: data.size() + 5000 returns data.size().
      EXPECT_EQ(*reached, std::min<uint64_t>(end, data.size()));
      at = *reached;
    }
    // UINT64_MAX reads the rest; when the earlier calls already reached the end it returns the
    // size and adds nothing.
    EXPECT_EQ(utils::DigestFileRange(fd, at, UINT64_MAX, md5), data.size());
    EXPECT_EQ(utils::ToHexUpper(md5.Final()), OracleMd5Upper(data));
  }
  close(fd);
  utils::Md5 md5;
  // An invalid descriptor and a folder's descriptor both give an empty optional rather than an
  // offset.
  EXPECT_FALSE(utils::DigestFileRange(-1, 0, 10, md5));
  const int folder = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  EXPECT_FALSE(utils::DigestFileRange(folder, 0, 10, md5));
  close(folder);
}

}  // namespace
