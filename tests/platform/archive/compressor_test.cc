/*
 * Tests that BitFileCompressor packs a list of files into a 7z archive that 7zz accepts, storing
 * each entry under its bare file name and keeping file modes and modification times. Results are
 * checked two ways: by extracting with 7zz, and by extracting with BitFileExtractor. CompressCode
 * loads the renamed library copy from the fixture, catches BitException and returns its code, so
 * every test compares plain numbers and 0 means success. The failure tests check that an input
 * that is not a regular file refuses the whole job and leaves no archive, that a link at the
 * archive path is replaced rather than followed, and that a missing parent folder fails.
 */
#include <sys/stat.h>

#include <random>

#include "archive_fixture.h"
#include "platform/archive/abi.h"
#include "platform/archive/archive.h"

namespace platform::archive {
namespace {

namespace fs = std::filesystem;
using archive_test::ArchiveTest;
using archive_test::ModeOf;
using archive_test::ReadFile;
using archive_test::RunTool;
using archive_test::WriteFile;

struct Source {
  std::string path;  // below the staging folder
  std::string content;
  mode_t mode;
};

// The fixed seed makes the bytes the same on every run, and each char takes the low byte of a
// 32-bit draw, so the data barely compresses.
std::string Noise(size_t size) {
  std::mt19937 gen(42);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(gen());
  return data;
}

class CompressorTest : public ArchiveTest {
 protected:
  // The library is loaded again on every call; the check that the message is not empty applies to
  // every failure the tests expect.
  int32_t CompressCode(const std::vector<fs::path>& files, const fs::path& archive) {
    try {
      Bit7zLibrary library(lib_path_);
      BitFileCompressor(library).Compress(files, archive);
      return 0;
    } catch (const BitException& e) {
      EXPECT_GT(std::string(e.what()).size(), 0u);
      return e.code();
    }
  }

  // Covers CRLF text, a bracketed name, nested paths that must be flattened, an executable mode,
  // an empty file and a UTF-8 name; 2 << 20 is 2097152 bytes of noise.
  const std::vector<Source> sources_ = {
      {"diagnosis.log", "CPU: test\r\nGPU: \r\n", 0644},
      {"[temp-install]mirolan_install.log", std::string(200000, 'x'), 0600},
      {"nested/deeper/app.xlog", Noise(2 << 20), 0640},
      {"nested/tool.sh", "#!/bin/sh\n", 0755},
      {"empty.log", "", 0644},
      {"\xe6\x97\xa5\xe5\xbf\x97.log", "unicode name", 0644},
  };

  // Returns the paths in the same order as `sources_`, so files[0] is diagnosis.log.
  std::vector<fs::path> WriteSources() {
    std::vector<fs::path> files;
    for (const Source& s : sources_) {
      WriteFile(dir_ / "staging" / s.path, s.content, s.mode);
      files.push_back(dir_ / "staging" / s.path);
    }
    return files;
  }
};

TEST_F(CompressorTest, Compress_ListOfFilesIsAValid7zWithFlatNamesAndModes) {
  const fs::path archive = dir_ / "MirolanDiagnosis-1.7z";
  ASSERT_EQ(CompressCode(WriteSources(), archive), 0);

  EXPECT_EQ(RunTool({"7zz", "t", archive.string()}), 0);
  const fs::path out = dir_ / "by7zz";
  ASSERT_EQ(RunTool({"7zz", "x", "-o" + out.string(), archive.string()}), 0);
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator(out)) {
    EXPECT_TRUE(entry.is_regular_file()) << entry.path();
    ++count;
  }
  // directory_iterator does not recurse, and each entry must be a regular file, so a count of six
  // proves that "nested/deeper/app.xlog" came out as "app.xlog" in the top folder.
  EXPECT_EQ(count, sources_.size());
  for (const Source& s : sources_) {
    const fs::path extracted = out / fs::path(s.path).filename();
    EXPECT_EQ(ReadFile(extracted), s.content) << s.path;
    EXPECT_EQ(ModeOf(extracted), s.mode) << s.path;
  }
}

TEST_F(CompressorTest, Compress_RoundTripsThroughTheExtractorWithTimes) {
  const std::vector<fs::path> files = WriteSources();
  // times[0] is the access time and times[1] the modification time; 987654300 ns is a whole number
  // of 100-nanosecond ticks, the unit of Windows file times, so the test expects it back exactly.
  const timespec times[2] = {{1600000000, 0}, {1600000000, 987654300}};
  ASSERT_EQ(::utimensat(AT_FDCWD, files[0].c_str(), times, 0), 0);
  const fs::path archive = dir_ / "round.7z";
  ASSERT_EQ(CompressCode(files, archive), 0);

  Bit7zLibrary library(lib_path_);
  const fs::path out = dir_ / "ours";
  BitFileExtractor(library).Extract(archive, out);
  for (const Source& s : sources_) {
    const fs::path extracted = out / fs::path(s.path).filename();
    EXPECT_EQ(ReadFile(extracted), s.content) << s.path;
    EXPECT_EQ(ModeOf(extracted), s.mode) << s.path;
  }
  struct stat st {};
  ASSERT_EQ(::stat((out / "diagnosis.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 987654300);
}

TEST_F(CompressorTest, Compress_RefusesWhatIsNotARegularFileAndLeavesNoArchive) {
  WriteFile(dir_ / "staging" / "a.log", "a");
  fs::create_symlink(dir_ / "staging" / "a.log", dir_ / "staging" / "link.log");
  // A missing file, a link to a regular file and a folder are each refused; the valid a.log listed
  // first shows that one bad input fails the whole list.
  const std::vector<std::pair<fs::path, int32_t>> cases = {
      {dir_ / "staging" / "missing.log", abi::HresultFromWin32(2)},
      {dir_ / "staging" / "link.log", abi::HresultFromWin32(50)},
      {dir_ / "staging", abi::HresultFromWin32(50)},
  };
  for (const auto& [bad, code] : cases) {
    const fs::path archive = dir_ / "bad.7z";
    EXPECT_EQ(CompressCode({dir_ / "staging" / "a.log", bad}, archive), code) << bad;
    // symlink_status is used so that a dangling link left at the archive path would also count as
    // a leftover.
    EXPECT_FALSE(fs::exists(fs::symlink_status(archive))) << bad;
  }
}

// The archive path is a link to `victim`; the compressor must replace the link with a new regular
// file and leave the target's content untouched.
TEST_F(CompressorTest, Compress_ReplacesALinkAtTheArchivePathInsteadOfWritingThroughIt) {
  WriteFile(dir_ / "victim", "victim");
  WriteFile(dir_ / "staging" / "a.log", "a");
  const fs::path archive = dir_ / "out.7z";
  fs::create_symlink(dir_ / "victim", archive);
  ASSERT_EQ(CompressCode({dir_ / "staging" / "a.log"}, archive), 0);
  EXPECT_EQ(ReadFile(dir_ / "victim"), "victim");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(archive)));
  EXPECT_EQ(RunTool({"7zz", "t", archive.string()}), 0);
}

// The compressor does not create missing parent folders, unlike the extractor, which creates its
// destination.
TEST_F(CompressorTest, Compress_UnwritableArchivePathFails) {
  WriteFile(dir_ / "staging" / "a.log", "a");
  EXPECT_EQ(CompressCode({dir_ / "staging" / "a.log"}, dir_ / "no" / "such" / "folder.7z"),
            abi::HresultFromWin32(2));  // ENOENT, as the project maps it
}

}  // namespace
}  // namespace platform::archive
