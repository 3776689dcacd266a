#include "common/utils/file_md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/utils/encoding.h"
#include "platform/base/wide.h"

namespace {

namespace fs = std::filesystem;

std::string OracleMd5Upper(const std::vector<uint8_t>& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, EVP_md5(), nullptr);
  return utils::ToHexUpper({out, n});
}

class FileMd5Test : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "file_md5_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Write(const std::string& name, const std::vector<uint8_t>& data) {
    fs::path path = dir_ / fs::u8path(name);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return path;
  }
  static std::vector<uint8_t> Random(size_t size, uint32_t seed) {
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
  EXPECT_EQ(utils::FileMd5(platform::WideFromPath(dir_ / "missing.7z")), "null");
  EXPECT_EQ(utils::FileMd5(platform::WideFromPath(dir_)), "null");  // a folder
  EXPECT_EQ(utils::FileMd5(L""), "null");
  EXPECT_EQ(utils::FileMd5(platform::WideFromPath(dir_ / "missing" / "x")), "null");
}

TEST_F(FileMd5Test, SizesAroundTheBlockSizeMatchTheOracle) {
  const size_t sizes[] = {1, 63, 64, 65, 65535, 65536, 65537, 3 * 65536 + 1, 1000003};
  uint32_t seed = 1;
  for (size_t size : sizes) {
    const auto data = Random(size, seed++);
    const fs::path path = Write("f" + std::to_string(size), data);
    EXPECT_EQ(utils::FileMd5(platform::WideFromPath(path)), OracleMd5Upper(data)) << size;
  }
}

TEST_F(FileMd5Test, LargeFileWithNonAsciiNameMatchesTheOracle) {
  const auto data = Random(64 * 1024 * 1024 + 17, 42);
  const fs::path path = Write("组件 包.7z", data);
  EXPECT_EQ(utils::FileMd5(platform::WideFromPath(path)), OracleMd5Upper(data));
}

}  // namespace
