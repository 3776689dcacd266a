/*
 * Tests BitFileExtractor against archives that 7zz builds in the fixture's temporary folder. The
 * checks cover content, modes (set-user-id dropped), folder modes and times; replacing existing
 * files; the library's codes for broken archives; and refusing unsafe names, link entries and
 * oversized archives before anything is written. ExtractCode loads the library on each call and
 * turns a BitException into its code. ArchiveWithEntryNamed and Bomb build the hostile archives.
 * The last test drives a FileOutStream and its WriteBudget directly.
 */
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <optional>
#include <random>

#include "archive_fixture.h"
#include "platform/archive/abi.h"
#include "platform/archive/archive.h"
#include "platform/archive/file_streams.h"
#include "tests/support/test_util/mount_namespace.h"

namespace platform::archive {
namespace {

namespace fs = std::filesystem;
using archive_test::ArchiveTest;
using archive_test::ModeOf;
using archive_test::ReadFile;
using archive_test::RunTool;
using archive_test::WriteFile;

// Each file gets its own seed, so two files swapped during extraction would show up as a content
// mismatch.
std::string Noise(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(gen());
  return data;
}

struct ComponentFile {
  std::string path;
  std::string content;
  mode_t mode;           // as written into the source tree
  mode_t expected_mode;  // after extraction
};

class ExtractorTest : public ArchiveTest {
 protected:
  // Extracts with a freshly loaded library; returns the exception's code, or 0.
  int32_t ExtractCode(const fs::path& archive, const fs::path& out,
                      uint64_t ceiling = UINT64_MAX) {
    // A ceiling of UINT64_MAX leaves the declared total of any archive within bounds.
    try {
      Bit7zLibrary library(lib_path_);
      BitFileExtractor(library).Extract(archive, out, ceiling);
      return 0;
    } catch (const BitException& e) {
      EXPECT_GT(std::string(e.what()).size(), 0u);
      return e.code();
    }
  }

  // An archive with "first.txt" and "victim.txt", the latter renamed to `name` by 7zz.
  fs::path ArchiveWithEntryNamed(const std::string& name, const std::string& archive_name) {
    const fs::path src = dir_ / ("src-" + archive_name);
    WriteFile(src / "first.txt", "first");
    WriteFile(src / "victim.txt", "evil");
    const fs::path archive = Make7z(src, archive_name);
    // The entry is renamed inside the archive because names such as "../evil.txt" cannot exist as
    // files in the source tree; "first.txt" stays harmless, so a refusal must stop the whole
    // archive and not only the bad item.
    EXPECT_EQ(RunTool({"7zz", "rn", archive.string(), "victim.txt", name}), 0) << name;
    return archive;
  }

  // A small archive unpacking to `mib` MiB of zeros (read from a sparse file, so cheap to make).
  fs::path Bomb(uint64_t mib) {
    const fs::path src = dir_ / ("src-bomb-" + std::to_string(mib));
    fs::create_directories(src);
    { std::ofstream(src / "zeros.bin"); }
    fs::resize_file(src / "zeros.bin", mib << 20);
    const fs::path archive = Make7z(src, "bomb-" + std::to_string(mib) + ".7z", {"-mx1"});
    EXPECT_LT(fs::file_size(archive), 1u << 20);
    return archive;
  }
};

const std::vector<ComponentFile>& ComponentFiles() {
  // Built once as a function-local static, so the 3 MiB of noise is generated only on first use.
  static const std::vector<ComponentFile> files = {
      {"Setup.exe", "#!/bin/sh\nexit 0\n", 0755, 0755},
      {"MirolanLauncher.exe", Noise(3000, 1), 0755, 0755},
      {"Uninstall.exe", Noise(100, 2), 0700, 0700},
      {"resources/icon/apk.ico", Noise(5000, 3), 0644, 0644},
      {"readme.txt", "read only\n", 0444, 0444},
      {"empty.dat", "", 0600, 0600},
      {"bin/helper", "#!/bin/sh\n", 04755, 0755},  // set-user-id is not restored
      {"\xe6\x95\xb0\xe6\x8d\xae/\xe5\xb2\x9a.bin", Noise(70000, 4), 0640, 0640},
      {"big/payload.bin", Noise(3 << 20, 5), 0644, 0644},
  };
  return files;
}

TEST_F(ExtractorTest, Extract_ComponentKeepsContentModesAndTimes) {
  const fs::path src = dir_ / "src";
  for (const ComponentFile& f : ComponentFiles()) WriteFile(src / f.path, f.content, f.mode);
  // An empty folder with mode 0750 checks that folder entries and their modes are restored, not
  // only files.
  fs::create_directories(src / "logs");
  ASSERT_EQ(::chmod((src / "logs").c_str(), 0750), 0);
  const timespec times[2] = {{1500000000, 0}, {1500000000, 123456700}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (src / "readme.txt").c_str(), times, 0), 0);
  const fs::path archive = Make7z(src, "mirolan.7z");

  // Neither `out` nor its parents exist, so extraction must create the whole chain.
  const fs::path out = dir_ / "data" / "Component" / "mirolan";  // created with parents
  ASSERT_EQ(ExtractCode(archive, out), 0);

  for (const ComponentFile& f : ComponentFiles()) {
    SCOPED_TRACE(f.path);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out / f.path)));
    EXPECT_EQ(ReadFile(out / f.path), f.content);
    EXPECT_EQ(ModeOf(out / f.path), f.expected_mode);
  }
  EXPECT_TRUE(fs::is_directory(out / "logs"));
  EXPECT_EQ(ModeOf(out / "logs"), 0750u);
  struct stat st {};
  ASSERT_EQ(::stat((out / "readme.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456700);
  // The setup program stays executable.
  EXPECT_EQ(RunTool({(out / "Setup.exe").string()}), 0);
}

// The old Setup.exe has mode 0600 and longer content; it must come back with the archive's content
// and mode 0755, while keep.txt shows that extraction does not empty the destination.
TEST_F(ExtractorTest, Extract_ReplacesFilesAndKeepsOthers) {
  const fs::path src = dir_ / "src";
  WriteFile(src / "Setup.exe", "new", 0755);
  const fs::path archive = Make7z(src, "c.7z");
  const fs::path out = dir_ / "out";
  WriteFile(out / "Setup.exe", "old old old", 0600);
  WriteFile(out / "keep.txt", "keep");

  ASSERT_EQ(ExtractCode(archive, out), 0);
  EXPECT_EQ(ReadFile(out / "Setup.exe"), "new");
  EXPECT_EQ(ModeOf(out / "Setup.exe"), 0755u);
  EXPECT_EQ(ReadFile(out / "keep.txt"), "keep");
}

TEST_F(ExtractorTest, Extract_BrokenArchivesThrowTheLibrarysCode) {
  const fs::path src = dir_ / "src";
  WriteFile(src / "Setup.exe", Noise(200000, 7), 0755);
  WriteFile(src / "text.txt", std::string(300000, 'a'));
  const fs::path good = Make7z(src, "good.7z");
  // -mx=0 stores the data uncompressed, so a flipped byte reaches the item's CRC check instead of
  // breaking a decoder.
  const fs::path stored = Make7z(src, "stored.7z", {"-mx=0"});
  const std::string good_bytes = ReadFile(good);

  const fs::path junk = dir_ / "junk.7z";
  WriteFile(junk, Noise(65536, 9));
  const fs::path empty = dir_ / "empty.7z";
  WriteFile(empty, "");
  const fs::path truncated = dir_ / "truncated.7z";
  // Cutting off only the last 10 bytes damages the tail, where a 7z archive keeps its headers.
  WriteFile(truncated, good_bytes.substr(0, good_bytes.size() / 2));
  const fs::path header_cut = dir_ / "header_cut.7z";
  WriteFile(header_cut, good_bytes.substr(0, good_bytes.size() - 10));
  // Stored data: a flipped byte is a CRC error of its item.
  std::string stored_bytes = ReadFile(stored);
  // Offset 1032 is past the 32-byte start header and inside the 500000 bytes of stored item data.
  stored_bytes[32 + 1000] ^= 0x55;
  const fs::path crc = dir_ / "crc.7z";
  WriteFile(crc, stored_bytes);
  const fs::path zip = dir_ / "other.zip";
  ASSERT_EQ(RunTool({"7zz", "a", "-tzip", zip.string(), "*"}, src.string()), 0);

  // Anything the library cannot open as 7z (junk, empty, truncated, header missing, or a zip)
  // gives S_FALSE; a missing file gives the same code as the compressor's missing input.
  const std::vector<std::pair<fs::path, int32_t>> cases = {
      {junk, abi::S_FALSE},
      {empty, abi::S_FALSE},
      {truncated, abi::S_FALSE},
      {header_cut, abi::S_FALSE},
      {zip, abi::S_FALSE},
      {crc, abi::kOpCrcError},
      {dir_ / "missing.7z", abi::HresultFromWin32(2)},
  };
  for (const auto& [archive, code] : cases) {
    // Each case extracts into its own folder named after the archive.
    EXPECT_EQ(ExtractCode(archive, dir_ / "out" / archive.filename()), code) << archive;
  }
}

TEST_F(ExtractorTest, Extract_DamagedCompressedDataIsAnItemError) {
  const fs::path src = dir_ / "src";
  WriteFile(src / "text.txt", Noise(100000, 11) + std::string(100000, 'b'));
  std::string bytes = ReadFile(Make7z(src, "lzma.7z"));
  // In LZMA data a flipped byte can either break the decoder or decode to wrong bytes, so either
  // item error is accepted.
  bytes[32 + 5000] ^= 0x55;
  const fs::path damaged = dir_ / "damaged.7z";
  WriteFile(damaged, bytes);
  const int32_t code = ExtractCode(damaged, dir_ / "out");
  EXPECT_TRUE(code == abi::kOpDataError || code == abi::kOpCrcError) << code;
}

TEST_F(ExtractorTest, Extract_UnsafePathsRefusedBeforeAnythingIsWritten) {
  const std::vector<std::string> names = {
      "../evil.txt", "a/../../evil.txt", "a/b/../../../evil.txt", "..\\evil.txt",
      "/tmp/evil.txt", "\\evil.txt", "C:\\evil.txt", "..",
  };
  // `n` gives each archive and its source folder a distinct name.
  int n = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const fs::path archive = ArchiveWithEntryNamed(name, "slip" + std::to_string(n++) + ".7z");
    const fs::path out = dir_ / "deep" / "out";
    // Neither `out` nor its parent "deep" exists beforehand, so a missing `out` after the call
    // proves that the check ran before any folder was made.
    EXPECT_EQ(ExtractCode(archive, out), abi::HresultFromWin32(123));
    EXPECT_FALSE(fs::exists(out)) << "written before the check";
    EXPECT_FALSE(fs::exists(dir_ / "deep" / "evil.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "evil.txt"));
    EXPECT_FALSE(fs::exists("/tmp/evil.txt"));
  }
}

TEST_F(ExtractorTest, Extract_LinkEntriesRefused) {
  const fs::path src = dir_ / "src";
  WriteFile(src / "a.txt", "a");
  fs::create_directories(src / "dir");
  fs::create_symlink("/etc/passwd", src / "file_link");
  fs::create_symlink("/etc", src / "dir_link");
  // -snl makes 7zz store links as links instead of following them; a single link entry refuses the
  // archive, and `out` is never created.
  const fs::path archive = Make7z(src, "links.7z", {"-snl"});
  const fs::path out = dir_ / "out";
  EXPECT_EQ(ExtractCode(archive, out), abi::HresultFromWin32(50));
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(ExtractorTest, Extract_DoesNotFollowLinksInTheDestination) {
  const fs::path src = dir_ / "src";
  WriteFile(src / "sub" / "file.txt", "inside");
  WriteFile(src / "victim.txt", "new");
  const fs::path archive = Make7z(src, "c.7z");
  const fs::path outside = dir_ / "outside";
  WriteFile(outside / "victim.txt", "original");
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  // `out/sub` is a link to a folder outside and `out/victim.txt` a link to a file outside; after
  // extraction both must be a real folder and a real file inside `out`, with `outside` unchanged.
  fs::create_directory_symlink(outside, out / "sub");
  fs::create_symlink(outside / "victim.txt", out / "victim.txt");

  ASSERT_EQ(ExtractCode(archive, out), 0);
  EXPECT_FALSE(fs::exists(outside / "file.txt"));
  EXPECT_EQ(ReadFile(outside / "victim.txt"), "original");
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(out / "sub")));
  EXPECT_EQ(ReadFile(out / "sub" / "file.txt"), "inside");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out / "victim.txt")));
  EXPECT_EQ(ReadFile(out / "victim.txt"), "new");
}

TEST_F(ExtractorTest, Extract_FileInTheWayOfAFolderFails) {
  const fs::path src = dir_ / "src";
  WriteFile(src / "sub" / "file.txt", "inside");
  const fs::path archive = Make7z(src, "c.7z");
  const fs::path out = dir_ / "out";
  // A regular file sits where the archive needs the folder "sub".
  WriteFile(out / "sub", "a file, not a folder");
  const int32_t code = ExtractCode(archive, out);
  EXPECT_NE(code, 0);
  // Only the high half is compared, so any code of the 0x8007xxxx family passes, whatever the low
  // half of the failing call is.
  EXPECT_EQ(static_cast<uint32_t>(code) & 0xFFFF0000u, 0x80070000u) << code;
}

TEST_F(ExtractorTest, Extract_EncryptedArchiveFailsWithoutPassword) {
  const fs::path src = dir_ / "src";
  WriteFile(src / "secret.txt", "secret");
  const fs::path data_encrypted = Make7z(src, "enc.7z", {"-psecret"});
  // -mhe=on also encrypts the headers, so even the entry names cannot be read without the
  // password.
  const fs::path all_encrypted = Make7z(src, "enc_headers.7z", {"-psecret", "-mhe=on"});
  EXPECT_NE(ExtractCode(data_encrypted, dir_ / "out1"), 0);
  EXPECT_NE(ExtractCode(all_encrypted, dir_ / "out2"), 0);
  EXPECT_FALSE(fs::exists(dir_ / "out2" / "secret.txt"));
}

// An archive whose items declare more than the caller allows is refused before anything is
// written; one declaring exactly the ceiling passes.
TEST_F(ExtractorTest, Extract_DeclaringMoreThanTheCeilingIsRefusedBeforeWriting) {
  // The items total 3000 + 1000 = 4000 bytes: a ceiling of 3999 refuses and 4000 passes, so only a
  // declared total above the ceiling is refused.
  const fs::path src = dir_ / "src";
  WriteFile(src / "a.bin", std::string(3000, 'a'));
  WriteFile(src / "sub/b.bin", std::string(1000, 'b'));
  const fs::path archive = Make7z(src, "small.7z");
  EXPECT_EQ(ExtractCode(archive, dir_ / "under", 3999), abi::HresultFromWin32(223));
  EXPECT_FALSE(fs::exists(dir_ / "under"));
  EXPECT_EQ(ExtractCode(archive, dir_ / "at", 4000), 0);
  EXPECT_EQ(ReadFile(dir_ / "at" / "sub" / "b.bin"), std::string(1000, 'b'));

  const fs::path bomb = Bomb(64);
  // The 64 MiB bomb declares four times the 16 << 20 byte ceiling.
  EXPECT_EQ(ExtractCode(bomb, dir_ / "bomb", 16 << 20), abi::HresultFromWin32(223));
  EXPECT_FALSE(fs::exists(dir_ / "bomb"));
}

// On a file system with less room than the archive declares, nothing is written: a small
// memory file system mounted in a mount namespace of a child process of its own.
TEST_F(ExtractorTest, Extract_DeclaringMoreThanTheFreeSpaceIsRefusedBeforeWriting) {
  const fs::path bomb = Bomb(64);
  const fs::path small = dir_ / "small";
  fs::create_directories(small);
  const fs::path report = dir_ / "report.txt";
  // The child writes its results to a file in `dir_`, outside the mounted folder, because the
  // parent cannot see the child's expectations; the memory file system holds 8 MiB against the 64
  // MiB declared.
  const std::optional<int> done = test_support::InChildWithMemoryFileSystem(small, "8m", [&] {
    struct statvfs before {};
    ::statvfs(small.c_str(), &before);
    const int32_t code = ExtractCode(bomb, small / "out");
    struct statvfs after {};
    ::statvfs(small.c_str(), &after);
    std::ofstream(report) << code << ' ' << fs::exists(small / "out") << ' '
                          << (before.f_bfree == after.f_bfree);
    return 0;
  });
  // An empty result means no mount namespace could be made, so the test is skipped rather than
  // failed.
  if (!done) GTEST_SKIP() << test_support::kNoMountNamespace;
  ASSERT_EQ(*done, 0);
  std::ifstream in(report);
  int32_t code = 0;
  // The defaults are chosen so that a missing or short report fails every check.
  bool out_exists = true;
  bool space_unchanged = false;
  in >> code >> out_exists >> space_unchanged;
  EXPECT_EQ(code, abi::HresultFromWin32(112));  // ERROR_DISK_FULL
  EXPECT_FALSE(out_exists);
  // Equal free block counts before and after show that nothing was allocated, not even for files
  // later removed.
  EXPECT_TRUE(space_unchanged);
}

// The declared sizes may lie: the streams of one extraction stop taking bytes past the total
// the items declared, and refuse the write that would pass it, whole.
TEST_F(ExtractorTest, WriteBudget_RefusesTheWritePastTheDeclaredTotal) {
  // With a budget of 10: 6 bytes pass; 5 more would make 11 and are refused whole with nothing
  // written; 4 more make exactly 10 and pass, so a refused write uses up none of the budget.
  WriteBudget budget(10);
  const fs::path path = dir_ / "budgeted.bin";
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd.valid());
  ComPtr<FileOutStream> stream(new FileOutStream(std::move(fd), &budget));
  // Starting at 99 proves that a refused write sets `processed` to 0 rather than leaving it
  // unchanged.
  uint32_t processed = 99;
  EXPECT_EQ(stream->Write("123456", 6, &processed), abi::S_OK);
  EXPECT_EQ(processed, 6u);
  EXPECT_EQ(stream->Write("78901", 5, &processed), abi::HresultFromWin32(13));
  EXPECT_EQ(processed, 0u);
  EXPECT_TRUE(budget.exceeded());
  EXPECT_EQ(stream->Write("7890", 4, &processed), abi::S_OK);
  EXPECT_EQ(stream->Close(), 0);
  EXPECT_EQ(ReadFile(path), "1234567890");
}

}  // namespace
}  // namespace platform::archive
