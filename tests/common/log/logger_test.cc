/*
 * Tests for Logger, which writes a log file framed by start and end banners; after OpenIn or Open,
 * Log adds a formatted line that carries a time prefix and the calling function's name, and Write
 * adds a line as given. Lines logged before opening or after Close never reach the file. Each test
 * reads the file back and passes it through MaskTimes, so whole outputs can be compared byte for
 * byte even though the clock changes. Further tests cover many threads, replacing a file or link
 * where the folder belongs, links planted in the temporary folder, the process-wide instance's
 * LogRawLine under a code page set in the environment, and LogExcerpt.
 */
#include "common/log/logger.h"
#include "common/log/log_excerpt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <cstdio>
#include <string_view>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_util/temp_dir.h"
#include "tests/support/test_util/victim.h"

namespace fs = std::filesystem;

namespace {

// Throws, with the system's reason, when the folder cannot be made.
class TempFolder {
 public:
  // TempDir reports failure as an empty path; throwing here stops the test before any logger opens
  // a file.
  TempFolder() : dir_("logger_test") {
    if (dir_.path().empty()) throw std::runtime_error(dir_.error());
  }
  const fs::path& path() const { return dir_.path(); }

 private:
  test_support::TempDir dir_;
};

std::string ReadFile(const fs::path& path) {
  // Binary mode keeps every byte, including a '\r', exactly as the logger wrote it; a file that
  // does not exist reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Whether `s` has ctime's shape: "Thu Dec 10 19:45:33 2026" (day of month padded by a blank).
bool IsCtimeStamp(std::string_view s) {
  // The three-letter names are packed together, so a match counts only at an offset divisible by
  // 3: "onT" is found at offset 1 and is rejected.
  static const std::string_view days = "MonTueWedThuFriSatSun";
  static const std::string_view months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // 24 is the length of a ctime string once its trailing newline is dropped.
  if (s.size() != 24) return false;
  if (days.find(s.substr(0, 3)) % 3 != 0 || days.find(s.substr(0, 3)) == std::string_view::npos)
    return false;
  if (months.find(s.substr(4, 3)) == std::string_view::npos ||
      months.find(s.substr(4, 3)) % 3 != 0)
    return false;
  if (s[3] != ' ' || s[7] != ' ' || s[10] != ' ' || s[19] != ' ') return false;
  // The day of the month is either blank-padded, as in " 5", or two digits, as in "15".
  if (!(s[8] == ' ' || digit(s[8])) || !digit(s[9])) return false;
  if (!digit(s[11]) || !digit(s[12]) || s[13] != ':' || !digit(s[14]) || !digit(s[15]) ||
      s[16] != ':' || !digit(s[17]) || !digit(s[18]))
    return false;
  // The year must be exactly four digits.
  for (size_t i = 20; i < 24; ++i)
    if (!digit(s[i])) return false;
  return true;
}

// Replaces every time prefix with "[T]" after checking that it has ctime's shape.
std::string MaskTimes(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // A stamp takes 26 bytes, '[' plus 24 plus ']', so "[Thu Dec 10 19:45:33 2026] x" becomes "[T]
    // x"; the space after ']' is copied unchanged.
    if (text[i] == '[' && i + 25 < text.size() + 0 && text[i + 25] == ']' &&
        IsCtimeStamp(std::string_view(text).substr(i + 1, 24))) {
      out += "[T]";
      i += 26;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// The rule line that opens and closes each run's frame.
const std::string kRule(65, '=');

// Callers as the program writes them: the line carries the bare function name.
struct ConfigLike {
  explicit ConfigLike(Logger& logger) : logger_(logger) {}
  void Init() { logger_.Log("install version: {}", std::string("1.2.3.4")); }
  void ParseCmd() { logger_.Log("[PullupType]: {} [InstallMode]: {}", 1, 2); }
  Logger& logger_;
};

void ReadInstallConfig(Logger& logger) { logger.Log("compare magic failed."); }

TEST(Logger, ExactBytesOfOneRun) {
  TempFolder temp;
  // Neither folder exists yet; the test expects OpenIn to create both levels.
  const fs::path folder = temp.path() / "Zorvane" / "Mirolan";
  {
    Logger logger;
    logger.Log("dropped before open");
    logger.OpenIn(folder, "mirolan_install");
    ConfigLike config(logger);
    config.Init();
    config.ParseCmd();
    ReadInstallConfig(logger);
    // Called straight from the test body, this line shows gtest's TestBody as its function; the
    // braces in the "{x}" argument are kept as text.
    logger.Log("parse install json failed: {} raw: {}", "bad", std::string("{x}"));
    // Write does no formatting, so "{}" reaches the file unchanged and gets no time prefix.
    logger.Write("raw {} line");
    EXPECT_EQ(logger.path(), folder / "mirolan_install.log");
    logger.Close();
    logger.Log("dropped after close");
    logger.Write("dropped too");
  }
  // The expected text is two empty lines, the rule, the start banner, the lines, the end banner
  // and the rule; both banners show two spaces after "[T]".
  const std::string expected =
      "\n\n" + kRule + "\n[T]  log start\n" +
      "[T] Init: install version: 1.2.3.4\n"
      "[T] ParseCmd: [PullupType]: 1 [InstallMode]: 2\n"
      "[T] ReadInstallConfig: compare magic failed.\n"
      "[T] TestBody: parse install json failed: bad raw: {x}\n"
      "raw {} line\n"
      "[T]  log end\n" + kRule + "\n";
  EXPECT_EQ(MaskTimes(ReadFile(folder / "mirolan_install.log")), expected);
}

TEST(Logger, TimePrefixHasCtimeForm) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  // TZ is fixed and tzset is called before both readings of the clock, then restored afterwards so
  // later tests see the zone they started with.
  setenv("TZ", "UTC", 1);
  tzset();
  const std::string prefix = Logger::TimePrefix();
  const std::time_t now = std::time(nullptr);
  char expected[64];
  // ctime_r writes 26 bytes including its newline and NUL; pop_back drops the newline to leave the
  // 24-character stamp.
  ctime_r(&now, expected);
  std::string stamp(expected);
  stamp.pop_back();
  // The second may tick between the two reads; one retry settles it.
  if (prefix != "[" + stamp + "] ") {
    const std::string again = Logger::TimePrefix();
    EXPECT_EQ(again, "[" + stamp + "] ");
  }
  // The prefix is "[", the 24-character stamp, "] ", which masks to "[T] ".
  EXPECT_EQ(MaskTimes(prefix), "[T] ");
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(Logger, TwoRunsAppendEachFramed) {
  TempFolder temp;
  for (int run = 0; run < 2; ++run) {
    Logger logger;
    // Both runs use the same name, so the second run's frame follows the first in one file.
    logger.OpenIn(temp.path(), "twice");
    logger.Log("run {}", run);
    logger.Close();
  }
  const std::string expected = "\n\n" + kRule + "\n[T]  log start\n[T] TestBody: run 0\n[T]  log end\n" +
                               kRule + "\n" + "\n\n" + kRule +
                               "\n[T]  log start\n[T] TestBody: run 1\n[T]  log end\n" + kRule + "\n";
  EXPECT_EQ(MaskTimes(ReadFile(temp.path() / "twice.log")), expected);
}

TEST(Logger, CloseWritesEverythingQueuedThenEndBanner) {
  TempFolder temp;
  Logger logger;
  logger.OpenIn(temp.path(), "drain");
  // A large burst checks that Close writes everything still waiting before the end banner.
  constexpr int kLines = 20000;
  for (int i = 0; i < kLines; ++i) logger.Write("line " + std::to_string(i));
  logger.Close();
  const auto lines = Lines(ReadFile(temp.path() / "drain.log"));
  // Two empty lines, the rule, the start line, the lines, the end line, the rule.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kLines + 6));
  // Entries 0 and 1 are the empty lines, 2 is the rule and 3 is the start banner, so written line
  // i sits at index 4 + i.
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(lines[4 + i], "line " + std::to_string(i));
  EXPECT_EQ(MaskTimes(lines[lines.size() - 2]), "[T]  log end");
  EXPECT_EQ(lines.back(), kRule);
}

TEST(Logger, ManyThreadsKeepEveryLineWholeAndInOrder) {
  TempFolder temp;
  Logger logger;
  logger.OpenIn(temp.path(), "threads");
  constexpr int kThreads = 8;
  constexpr int kPerThread = 3000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&logger, t] {
      // Each thread pads with 7·t x's, so t = 3 gives 21; a line cut short or mixed with another
      // thread's line no longer matches its thread's padding.
      const std::string pad(t * 7, 'x');
      for (int i = 0; i < kPerThread; ++i) {
        // Odd counts go through Log and even counts through Write, so both paths share one
        // sequence per thread.
        if (i % 2) {
          logger.Log("t{} n{} {}", t, i, pad);
        } else {
          logger.Write(fmt::format("raw t{} n{} {}", t, i, pad));
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  logger.Close();

  std::map<int, int> next;
  int counted = 0;
  for (const std::string& line : Lines(MaskTimes(ReadFile(temp.path() / "threads.log")))) {
    std::string rest;
    // Log called inside the lambda records "operator()" as its function name.
    if (line.rfind("[T] operator(): t", 0) == 0) {
      rest = line.substr(std::string("[T] operator(): t").size());
    } else if (line.rfind("raw t", 0) == 0) {
      rest = line.substr(5);
    } else {
      continue;
    }
    int t = -1, n = -1;
    char pad[64] = {};
    // For t = 0 the padding is empty, sscanf returns 2 and pad stays "", which still equals
    // std::string(0, 'x'); the longest padding, 49 bytes, fits in %63s.
    ASSERT_GE(std::sscanf(rest.c_str(), "%d n%d %63s", &t, &n, pad), 2) << line;
    ASSERT_EQ(std::string(pad), std::string(t * 7, 'x')) << line;
    // next[t] starts at 0 when first used, so each thread's lines must run 0, 1, 2 and so on with
    // no gap or swap.
    ASSERT_EQ(n, next[t]) << "thread " << t << " out of order";
    next[t] = n + 1;
    ++counted;
  }
  // 8 threads × 3000 lines = 24000 lines, none lost.
  EXPECT_EQ(counted, kThreads * kPerThread);
}

TEST(Logger, FolderPositionTakenByFileIsReplaced) {
  TempFolder temp;
  const fs::path folder = temp.path() / "Mirolan";
  // A plain file is put where the folder belongs; the test expects OpenIn to swap it for a folder.
  std::ofstream(folder) << "not a folder";
  Logger logger;
  logger.OpenIn(folder, "log");
  logger.Log("hello");
  logger.Close();
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_NE(ReadFile(folder / "log.log").find("TestBody: hello"), std::string::npos);
}

TEST(Logger, FolderPositionTakenByDanglingLinkIsReplaced) {
  TempFolder temp;
  const fs::path folder = temp.path() / "Mirolan";
  // A link that points to nothing; the test expects a real folder in its place and no folder made
  // at the link's target.
  fs::create_symlink(temp.path() / "nowhere", folder);
  Logger logger;
  logger.OpenIn(folder, "log");
  logger.Log("hello");
  logger.Close();
  EXPECT_FALSE(fs::is_symlink(folder));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_FALSE(fs::exists(temp.path() / "nowhere"));
  EXPECT_NE(ReadFile(folder / "log.log").find("hello"), std::string::npos);
}

TEST(Logger, LinkToAFolderIsKept) {
  TempFolder temp;
  fs::create_directory(temp.path() / "real");
  const fs::path folder = temp.path() / "Mirolan";
  // A link to an existing folder is expected to stay, with the log written into the folder it
  // points to.
  fs::create_directory_symlink(temp.path() / "real", folder);
  Logger logger;
  logger.OpenIn(folder, "log");
  logger.Log("through the link");
  logger.Close();
  EXPECT_TRUE(fs::is_symlink(folder));
  EXPECT_NE(ReadFile(temp.path() / "real" / "log.log").find("through the link"),
            std::string::npos);
}

TEST(Logger, UnopenableFileLosesLinesQuietly) {
  Logger logger;
  // This folder cannot be created under /proc; every later call must return without throwing, and
  // reaching SUCCEED is the whole check.
  logger.OpenIn("/proc/self/no_such_folder/x", "log");
  logger.Log("lost {}", 1);
  logger.Write("lost too");
  logger.Close();
  SUCCEED();
}

TEST(Logger, SecondOpenWhileOpenIsIgnored) {
  TempFolder temp;
  Logger logger;
  logger.OpenIn(temp.path(), "first");
  // While a log is open, a second OpenIn must neither switch files nor create second.log.
  logger.OpenIn(temp.path(), "second");
  logger.Log("once");
  logger.Close();
  EXPECT_FALSE(fs::exists(temp.path() / "second.log"));
  EXPECT_NE(ReadFile(temp.path() / "first.log").find("once"), std::string::npos);
}

TEST(Logger, DestructorClosesAnOpenLog) {
  TempFolder temp;
  {
    Logger logger;
    logger.OpenIn(temp.path(), "scoped");
    logger.Log("before scope end");
  }
  const auto lines = Lines(MaskTimes(ReadFile(temp.path() / "scoped.log")));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "[T]  log end");
}

// The downloader's lines go through the process-wide log.
class RawLine : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* acp = std::getenv("MIROLAN_ACP");
    saved_acp_ = acp ? acp : "";
    had_acp_ = acp != nullptr;
    // The code page is taken from MIROLAN_ACP; the previous value, or its absence, is recorded
    // first so TearDown can restore it.
    setenv("MIROLAN_ACP", "GBK", 1);
    Logger::Instance().OpenIn(temp_.path(), "raw");
  }
  void TearDown() override {
    Logger::Instance().Close();
    if (had_acp_) setenv("MIROLAN_ACP", saved_acp_.c_str(), 1); else unsetenv("MIROLAN_ACP");
  }
  // Each test calls Close before reading, so its lines are in the file when this runs.
  std::string LogText() { return ReadFile(temp_.path() / "raw.log"); }

  TempFolder temp_;
  std::string saved_acp_;
  bool had_acp_ = false;
};

TEST_F(RawLine, AsciiAndBracesStoredUnchanged) {
  LogRawLine("* Connected to {host} port 80\t(#0)\r");
  Logger::Instance().Close();
  // The '\n' in front shows the line starts a line of its own with no time prefix; braces, the tab
  // and the trailing '\r' are kept.
  EXPECT_NE(LogText().find("\n* Connected to {host} port 80\t(#0)\r\n"), std::string::npos);
}

TEST_F(RawLine, NonAsciiStoredInAnsiCodePage) {
  LogRawLine("file \xE4\xB8\xAD\xE6\x96\x87.7z");  // "中文" in UTF-8
  Logger::Instance().Close();
  EXPECT_NE(LogText().find("\nfile \xD6\xD0\xCE\xC4.7z\n"), std::string::npos);  // GBK
  // The original UTF-8 bytes must not appear anywhere in the file.
  EXPECT_EQ(LogText().find("\xE4\xB8\xAD"), std::string::npos);
}

TEST_F(RawLine, ControlByteCountsAsNonPlain) {
  // A lone control byte makes the line go through the conversion; ASCII survives it intact.
  LogRawLine(std::string("bell\x07 end"));
  Logger::Instance().Close();
  // The control byte and the ASCII around it come out as they went in.
  EXPECT_NE(LogText().find("\nbell\x07 end\n"), std::string::npos);
}

}  // namespace

namespace {

// Open() in a temporary folder of the test's own (TMPDIR), where links are planted.
class LoggerPlantedLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("TMPDIR")) saved_tmpdir_ = old;
    fs::create_directories(temp_.path() / "tmp");
    fs::create_directories(temp_.path() / "outside");
    ::setenv("TMPDIR", (temp_.path() / "tmp").c_str(), 1);
    // The victim is made in a folder beside tmp, outside anything Open should write to.
    victim_.emplace(temp_.path() / "outside");
  }
  void TearDown() override {
    // An empty saved value is treated as "was not set".
    if (saved_tmpdir_.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
    }
  }

  TempFolder temp_;
  std::string saved_tmpdir_;
  std::optional<test_support::Victim> victim_;
};

TEST_F(LoggerPlantedLinkTest, LinkAtTheLogsNameIsNeverAppendedThrough) {
  const fs::path folder = temp_.path() / "tmp" / "Zorvane" / "Mirolan";
  fs::create_directories(folder);
  // A link sits at the log's own file name; the test expects Open to leave it as a link and write
  // nothing through it.
  fs::create_symlink(victim_->file(), folder / "install.log");
  Logger logger;
  logger.Open("install");
  logger.Log("lost, not written into the link's target");
  logger.Close();
  EXPECT_TRUE(fs::is_symlink(folder / "install.log"));
  EXPECT_TRUE(victim_->Untouched());
}

TEST_F(LoggerPlantedLinkTest, LinkedTempFolderIsReplacedByAPrivateSiblingAndSaidSo) {
  fs::create_directory_symlink(victim_->folder(), temp_.path() / "tmp" / "Zorvane");
  Logger logger;
  logger.Open("install");
  logger.Log("hello");
  logger.Close();
  const fs::path sibling =
      temp_.path() / "tmp" / ("Zorvane-" + std::to_string(::geteuid()) + "-1") / "Mirolan";
  EXPECT_EQ(logger.path(), sibling / "install.log");
  const std::string text = ReadFile(sibling / "install.log");
  // The first logged line names the refused path and the folder used in its place.
  EXPECT_NE(text.find("Open: temp folder " + (temp_.path() / "tmp" / "Zorvane" / "Mirolan").string() +
                      " not used (link), using " + sibling.string()),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("TestBody: hello"), std::string::npos);
  EXPECT_TRUE(victim_->Untouched());
}

}  // namespace

// Texts from outside are quoted up to 4096 bytes, cut on a whole UTF-8 character, with their size.
TEST(LogExcerpt, UpTo4096BytesThenTheSize) {
  // Empty input stays empty, with no size note.
  EXPECT_EQ(LogExcerpt(""), "");
  // Exactly 4096 bytes are quoted whole.
  EXPECT_EQ(LogExcerpt(std::string(4096, 'a')), std::string(4096, 'a'));
  EXPECT_EQ(LogExcerpt(std::string(4097, 'a')),
            std::string(4096, 'a') + " ... (4097 bytes in all)");
  std::string cjk;
  while (cjk.size() < 5000) cjk += "中";  // 3 bytes each: 4096 falls inside one
  // 1667 three-byte characters make 5001 bytes; 4096 = 1365 × 3 + 1 falls one byte into a
  // character, so the cut is at 1365 × 3 = 4095.
  EXPECT_EQ(LogExcerpt(cjk), cjk.substr(0, 4095) + " ... (5001 bytes in all)");
}
