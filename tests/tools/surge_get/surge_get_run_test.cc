// surge-get run as a child process: where its options may stand, what it refuses before
// fetching anything, the cause it gives for a failure, and its exit codes as its section of
// docs/tools.md states them.
#include <arpa/inet.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/env/build_version.h"
#include "surge/result.h"
#include "tests/support/child_process/child_process.h"
#include "tests/support/http_fault_server/http_fault_server.h"
#include "tests/support/http_test_server/http_test_server.h"
#include "tests/support/test_util/captured_run.h"
#include "tests/support/test_util/scoped_env.h"
#include "tests/surge/test_util.h"
#include "tools/surge-get/exit_codes.h"

namespace {

using test_support::CapturedRun;

// A loopback port bound but not listening: a connection to it is refused, and no other program
// can take it while the socket is open.
class RefusingPort {
 public:
  // sin_port is left 0 by the value-initialised address, so bind picks a free loopback port and
  // getsockname reads it back. No listen is ever called, so connects are refused. If bind or
  // getsockname fails, port_ stays 0 and Url names port 0.
  RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  // Closing the socket gives the port back, so it is held only for the fixture's lifetime.
  ~RefusingPort() { close(fd_); }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/f"; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

std::string Lower(std::string text) {
  // The char is cast to unsigned char first, because std::tolower is undefined for negative values
  // other than EOF.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The surge-get section of docs/tools.md, from its heading to the next one.
std::string DocSection() {
  std::ifstream in(MIROLAN_TOOLS_DOC);
  std::string line, section;
  bool in_section = false;
  while (std::getline(in, line)) {
    // Each "## " heading sets in_section to whether it is exactly the surge-get heading. So the
    // section keeps its own heading and stops at the next level-two one, while "### " subheadings
    // stay inside it. A missing file or heading gives an empty string, which the caller asserts
    // against.
    if (line.rfind("## ", 0) == 0) in_section = line == "## `surge-get`";
    if (in_section) section += line + "\n";
  }
  return section;
}

// One command line and what it must produce. Expand fills in {ok}, {404}, {500}, {refused}, {dir},
// {file}, {missing} and {tiny}. {hash} is replaced by the test itself, before Expand, with the
// served file's md5.
struct Case {
  const char* what;
  std::vector<std::string> args;  // {ok} {404} {500} {refused} {dir} {file} {hash} stand in
  int exit_code;
  std::string out;          // the whole standard output
  // An empty err_has means the standard error must be exactly empty, not merely anything.
  std::string err_has;      // a part of the standard error ("" : it stays empty)
  bool fetches = true;      // false: refused before any request
};

class SurgeGetRun : public ::testing::Test {
 protected:
  // Both servers must start before resources are added. /f serves the 300000-byte content_. /tiny
  // serves 10 bytes, used for the case where 20 slices exceed the file's size.
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    ASSERT_TRUE(faults_.Start());
    http_test::Resource file;
    file.body = content_;
    server_.AddResource("/f", file);
    http_test::Resource tiny;
    tiny.body = "0123456789";
    server_.AddResource("/tiny", tiny);
  }

  // surge-get's streams pass through a scratch folder of their own, away from the target's.
  CapturedRun Run(const std::vector<std::string>& argv) const {
    // Keeping the streams out of dir_ matters, because the cases check that dir_ holds nothing (or
    // exactly one entry) after a refused run.
    return test_support::RunCaptured(argv, scratch_.path());
  }

  std::vector<std::string> Expand(const std::vector<std::string>& args) const {
    // argv[0] is the binary under test. A word that matches no placeholder passes through
    // unchanged, so an unreplaced "{hash}" would reach surge-get literally.
    std::vector<std::string> argv{SURGE_GET_BIN};
    for (const std::string& a : args) {
      if (a == "{ok}") argv.push_back(server_.Url("/f"));
      else if (a == "{404}") argv.push_back(faults_.Url("/status/404"));
      else if (a == "{500}") argv.push_back(faults_.Url("/status/500"));
      else if (a == "{refused}") argv.push_back(refused_.Url());
      else if (a == "{dir}") argv.push_back(dir_.path().string());
      else if (a == "{file}") argv.push_back(target_);
      else if (a == "{missing}") argv.push_back(dir_.File("no/such/folder/f.bin"));
      else if (a == "{tiny}") argv.push_back(server_.Url("/tiny"));
      else argv.push_back(a);
    }
    return argv;
  }

  // 300000 bytes: with --slice-size 1 that is 300000 slices, the count quoted in the refused-plan
  // message.
  const std::string content_ = http_test::MakeContent(300000, 16);
  http_test::HttpTestServer server_;
  test_support::HttpFaultServer faults_;
  RefusingPort refused_;
  surge_test::TempDir dir_;
  surge_test::TempDir scratch_;
  // target_ is built from dir_, so it must stay declared after dir_ for dir_ to be constructed
  // first.
  const std::string target_ = dir_.File("f.bin");
};

TEST_F(SurgeGetRun, ArgumentsFailureCausesAndExitCodes) {
  // On success stdout holds the result name and its code. Each result case expects the same code
  // as the exit status.
  const std::string done = "SUCCESSED 0\n";
  const std::string info_failed = "FETCH_FILE_INFO_FAILED 31\n";
  const std::vector<Case> cases = {
      {"options after the operands", {"{ok}", "{file}", "--threads", "2", "-q"}, 0, done, ""},
      {"options before the operands", {"--threads=3", "--quiet", "{ok}", "{file}"}, 0, done, ""},
      {"options between the operands", {"{ok}", "-t", "2", "{file}", "--get"}, 0, done, ""},
      {"operands after --", {"-q", "--", "{ok}", "{file}"}, 0, done, ""},
      {"a digest that matches", {"{ok}", "{file}", "--hash-type", "md5", "--hash", "{hash}"},
       0, done, ""},
      {"a digest that does not", {"{ok}", "{file}", "--hash", "00000000000000000000000000000000"},
       29, "HASH_VERIFY_NOT_PASS 29\n",
       "surge-get: HASH_VERIFY_NOT_PASS: the file's digest is {hash}, expected "
       "00000000000000000000000000000000\n"},
      {"HTTP status 404", {"{404}", "{file}"}, 31, info_failed,
       "surge-get: FETCH_FILE_INFO_FAILED: HTTP status 404\n"},
      {"HTTP status 500 after a retry", {"{500}", "{file}", "--retries", "1"}, 31, info_failed,
       "surge-get: FETCH_FILE_INFO_FAILED: HTTP status 500\n"},
      {"connection refused", {"{refused}", "{file}"}, 31, info_failed,
       "surge-get: FETCH_FILE_INFO_FAILED: Couldn't connect to server (CURLcode 7)\n"},
      {"a malformed URL", {"http://", "{file}"}, 31, info_failed,
       "surge-get: FETCH_FILE_INFO_FAILED: URL using bad/illegal format or missing URL"},
      {"an unsupported scheme", {"gopherx://127.0.0.1/f", "{file}"}, 31, info_failed,
       "FETCH_FILE_INFO_FAILED: Unsupported protocol (CURLcode 1)"},
      {"an empty URL", {"", "{file}"}, 2, "INVALID_URL 2\n", "surge-get: INVALID_URL\n", false},
      {"no operands", {}, 64, "", "surge-get: a URL and a FILE are needed", false},
      {"one operand too many", {"{ok}", "{file}", "more"}, 64, "", "unexpected argument 'more'; see surge-get --help",
       false},
      {"an unknown long option", {"{ok}", "{file}", "--bogus"}, 64, "",
       "surge-get: unknown option '--bogus'; see surge-get --help\n", false},
      {"an unknown short option", {"-Z", "{ok}", "{file}"}, 64, "", "surge-get: unknown option '-Z'; see surge-get --help\n", false},
      {"an option without its value", {"{ok}", "{file}", "--threads"}, 64, "",
       "surge-get: option --threads needs a value; see surge-get --help\n", false},
      {"a thread count of 0", {"{ok}", "{file}", "--threads", "0"}, 64, "",
       "--threads needs a whole number from 1", false},
      {"a negative thread count", {"-t", "-2", "{ok}", "{file}"}, 64, "",
       "option --threads needs a whole number from 1 to 2147483647, not '-2'", false},
      {"a thread count that is no number", {"--threads=many", "{ok}", "{file}"}, 64, "",
       "--threads needs a whole number from 1", false},
      {"a negative write buffer", {"{ok}", "{file}", "--cache=-1"}, 64, "",
       "--cache needs a whole number from 0", false},
      {"a slice count beyond 32 bits", {"{ok}", "{file}", "--slice-num", "4294967296"}, 64, "",
       "--slice-num needs a whole number from 1 to 10000", false},
      {"a slice count beyond the plan's bound", {"{ok}", "{file}", "--slice-num", "2147483647"},
       64, "", "option --slice-num needs a whole number from 1 to 10000, not '2147483647'", false},
      {"slices too small for the plan's bound", {"{ok}", "{file}", "--slice-size", "1"}, 1,
       "UNKNOWN_ERROR 1\n",
       "surge-get: UNKNOWN_ERROR: no slice planned: the plan would hold 300000 slices, more "
       "than 10000\n"},
      {"more slices than the file has bytes", {"{tiny}", "{file}", "--slice-num", "20"}, 1,
       "UNKNOWN_ERROR 1\n",
       "surge-get: UNKNOWN_ERROR: no slice planned: the slice count 20 is more than the file "
       "size 10\n"},
      {"a header with a line break", {"{ok}", "{file}", "--header", "X-A: 1\r\nX-B: 2"}, 64, "",
       "surge-get: option --header must not hold a line break (CR or LF); see surge-get --help\n",
       false},
      {"a header with a line feed", {"{ok}", "{file}", "--header", "X-A: 1\nX-B: 2"}, 64, "",
       "surge-get: option --header must not hold a line break (CR or LF); see surge-get --help\n",
       false},
      {"a target that is a device", {"{ok}", "/dev/null"}, 64, "",
       "surge-get: /dev/null is a device, not a regular file; a download never replaces it\n",
       false},
      {"an unknown hash type", {"{ok}", "{file}", "--hash-type", "md4"}, 64, "",
       "option --hash-type needs one of crc32, md5, sha1, sha256, not 'md4'", false},
      {"a target that is a folder", {"{ok}", "{dir}"}, 64, "", " is a folder\n", false},
      {"a target in a missing folder", {"{ok}", "{missing}"}, 64, "",
       "/no/such/folder does not exist\n", false},
  };
  // The expected digest comes from md5sum run on a copy of content_, whose first 32 characters are
  // the hex digest. The copy is removed at once so dir_ starts each case empty.
  const std::string digest = [&] {
    // The digest of the served file, as md5sum would give it.
    const std::string path = dir_.File("served.bin");
    surge_test::WriteFile(path, content_);
    CapturedRun md5 = Run({"/usr/bin/md5sum", path});
    std::remove(path.c_str());
    return md5.out.substr(0, 32);
  }();
  ASSERT_EQ(digest.size(), 32u);

  std::set<int> exit_codes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // dir_ is emptied before each case. Otherwise a FILE, FILE.surge or FILE.surgeindex left by
    // the previous run could let a download resume, or make the checks on dir_'s contents fail.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      std::filesystem::remove_all(entry.path());
    }
    server_.ResetCounters();
    // The fault server's count is not reset, so it is read before the run and compared after it.
    const int fault_requests = faults_.RequestCount("/status/404");
    std::vector<std::string> args = c.args;
    for (std::string& a : args) {
      if (a == "{hash}") a = digest;
    }
    CapturedRun run = Run(Expand(args));
    EXPECT_EQ(run.status, c.exit_code);
    EXPECT_EQ(run.out, c.out);
    if (c.err_has.empty()) {
      EXPECT_EQ(run.err, "");
    } else if (const size_t at = c.err_has.find("{hash}"); at != std::string::npos) {
      // The downloader writes its digest in its own letter case.
      std::string err_has = c.err_has;
      // 6 is the length of "{hash}". Both sides are lowered before the search, since md5sum's case
      // and surge-get's may differ.
      err_has.replace(at, 6, digest);
      EXPECT_NE(Lower(run.err).find(Lower(err_has)), std::string::npos) << run.err;
    } else {
      EXPECT_NE(run.err.find(c.err_has), std::string::npos) << run.err;
    }
    if (c.exit_code == 0) {
      // EXPECT_TRUE on == keeps gtest from printing 300000 bytes when the contents differ.
      EXPECT_TRUE(surge_test::ReadFile(target_) == content_);
    }
    // A run refused before fetching must reach neither server, leave no FILE and leave dir_ empty.
    if (!c.fetches) {
      EXPECT_EQ(server_.RequestCount(), 0u);
      EXPECT_EQ(faults_.RequestCount("/status/404"), fault_requests);
      EXPECT_FALSE(surge_test::Exists(target_));
      EXPECT_EQ(dir_.List().size(), 0u);
    }
    // The codes seen are gathered for the check against the documentation below.
    exit_codes.insert(c.exit_code);
  }

  // A refused plan fetches nothing and leaves nothing: no data file of the file's full size, no
  // resume file, whatever the keep policy.
  for (const char* keep : {"discard-all", "keep-all"}) {
    SCOPED_TRACE(keep);
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      std::filesystem::remove_all(entry.path());
    }
    // --slice-size 1 plans 300000 slices, more than 10000, so the plan is refused with exit 1
    // under both keep policies.
    CapturedRun run = Run(Expand({"{ok}", "{file}", "--slice-size", "1", "--keep", keep}));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(dir_.List().size(), 0u);
  }

  // Every exit code seen is one the documentation states: a result code of the downloader, or
  // one of the codes of its own it names.
  const std::string section = DocSection();
  ASSERT_FALSE(section.empty());
  // The section must state the whole range of result codes as "`1`-`N`", with N being kResultCount
  // - 1. That one range covers every code below kResultCount, which is why those are skipped
  // below.
  EXPECT_NE(section.find("`1`-`" + std::to_string(surge::kResultCount - 1) + "`"),
            std::string::npos)
      << section;
  // The exit code for a run stopped by SIGINT is added here, so the documentation must name it
  // too.
  exit_codes.insert(surge_get::kExitSignalBase + SIGINT);  // seen by the terminal test
  for (int code : exit_codes) {
    if (code < surge::kResultCount) continue;
    EXPECT_NE(section.find("`" + std::to_string(code) + "`"), std::string::npos)
        << "exit code " << code << " is not in docs/tools.md's section: " << section;
  }
  // surge-get's own usage code must lie above every result code, so a usage failure is never read
  // as a downloader result.
  EXPECT_GE(surge_get::kExitUsage, surge::kResultCount);
}

// FILE is replaced only when it is a regular file or missing. What is no file (a FIFO, a
// folder, a link) is refused before anything is fetched and left as it is; a device
// (/dev/null) is in the table above. Nor is a path through a FIFO or a file.
TEST_F(SurgeGetRun, TargetsThatAreNoFileAreRefusedAndLeftAlone) {
  struct Case {
    const char* what;
    // make puts the non-file at FILE. unchanged checks afterwards that it is still there as it
    // was. For the link, the file it names must still read "kept".
    std::function<void(const std::string&)> make;
    std::function<bool(const std::string&)> unchanged;
    std::string err;
  };
  // The link's target lives in scratch_, so dir_ holds only the link and the one-entry count below
  // stays exact.
  const std::string elsewhere = scratch_.File("elsewhere.bin");
  surge_test::WriteFile(elsewhere, "kept");
  const Case cases[] = {
      {"a FIFO", [](const std::string& t) { ASSERT_EQ(mkfifo(t.c_str(), 0600), 0); },
       [](const std::string& t) { return std::filesystem::is_fifo(t); },
       " is a FIFO, not a regular file; a download never replaces it\n"},
      {"a link",
       [&](const std::string& t) { std::filesystem::create_symlink(elsewhere, t); },
       [&](const std::string& t) {
         return std::filesystem::is_symlink(t) && surge_test::ReadFile(elsewhere) == "kept";
       },
       " is a link; the download would replace the link, not the file it names (give that "
       "file's path)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make(target_);
    server_.ResetCounters();
    const CapturedRun run = Run(Expand({"{ok}", "{file}"}));
    EXPECT_EQ(run.status, 64);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "surge-get: " + target_ + c.err);
    EXPECT_TRUE(c.unchanged(target_));
    EXPECT_EQ(server_.RequestCount(), 0u);
    // Exactly one entry: the FIFO or link itself, with no FILE.surge or index beside it.
    EXPECT_EQ(dir_.List().size(), 1u);
    std::filesystem::remove(target_);
  }
  // A FIFO or a file where the path needs a folder is named as no folder (not as a missing one).
  const std::function<void(const std::string&)> in_the_way[] = {
      [](const std::string& t) { ASSERT_EQ(mkfifo(t.c_str(), 0600), 0); },
      [](const std::string& t) { surge_test::WriteFile(t, "a file"); },
  };
  for (const auto& make : in_the_way) {
    make(target_);
    // The target now lies below a FIFO or a regular file. The message must name that path
    // component as not a folder.
    const CapturedRun run = Run(Expand({"{ok}", target_ + "/sub/f.bin"}));
    EXPECT_EQ(run.status, 64);
    EXPECT_EQ(run.err, "surge-get: " + target_ + " is not a folder\n");
    EXPECT_EQ(server_.RequestCount(), 0u);
    std::filesystem::remove(target_);
  }
}

// CREATE_TARGET_FILE_FAILED and RENAME_TMP_FILE_FAILED name the file and the system's cause:
// a folder where the data file goes; a folder put at FILE while the download ran, which the
// finished download does not replace (its bytes stay in FILE.surge).
TEST_F(SurgeGetRun, FileFailuresNameTheFileAndTheCause) {
  // A folder where the data file goes makes its creation fail: CREATE_TARGET_FILE_FAILED, code 20.
  std::filesystem::create_directories(target_ + ".surge");
  CapturedRun run = Run(Expand({"{ok}", "{file}"}));
  EXPECT_EQ(run.status, 20);
  EXPECT_EQ(run.out, "CREATE_TARGET_FILE_FAILED 20\n");
  EXPECT_EQ(run.err, "surge-get: CREATE_TARGET_FILE_FAILED: " + target_ +
                         ".surge: Is a directory\n");
  std::filesystem::remove(target_ + ".surge");

  http_test::Resource slow;
  slow.body = content_;
  // 300000 bytes at 200000 B/s leaves time to put a folder at FILE while the transfer runs.
  slow.rate_limit_bps = 200000;  // about 1.5 s
  server_.AddResource("/slow", slow);
  test_support::ChildProcess download;
  const std::string err_file = scratch_.File("rename.err");
  ASSERT_TRUE(download.Start({SURGE_GET_BIN, server_.Url("/slow"), target_, "-q"}, err_file));
  // Waits at most 500 × 10 ms = 5 s for FILE.surge to appear, a sign the download has begun,
  // before putting a folder at FILE.
  for (int i = 0; i < 500 && !surge_test::Exists(target_ + ".surge"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::filesystem::create_directories(target_ + "/inside");
  // The final rename finds a folder at FILE, so surge-get prints the result line and exits 13.
  // ReadLine waits up to 30 s for that line.
  EXPECT_EQ(download.ReadLine(std::chrono::seconds(30)), "RENAME_TMP_FILE_FAILED 13");
  const int status = download.Stop();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 13);
  EXPECT_EQ(surge_test::ReadFile(err_file),
            "surge-get: RENAME_TMP_FILE_FAILED: " + target_ +
                ": it is a folder, not a regular file, and is left as it is\n");
  // The folder and its contents stay, and all the fetched bytes remain in FILE.surge.
  EXPECT_TRUE(std::filesystem::is_directory(target_ + "/inside"));
  EXPECT_TRUE(surge_test::ReadFile(target_ + ".surge") == content_);
}

// After a digest mismatch the data stays, and the help and the message say what it is for: a
// run with the right --hash takes it without fetching it again.
TEST_F(SurgeGetRun, DataKeptAfterADigestMismatchServesTheRightHash) {
  // 32 zeros have the length of an md5 digest but do not match the served content.
  const std::string wrong(32, '0');
  CapturedRun run = Run(Expand({"{ok}", "{file}", "--hash", wrong}));
  EXPECT_EQ(run.status, 29);
  EXPECT_NE(run.err.find("surge-get: " + target_ + ".surge and " + target_ +
                         ".surgeindex keep the whole download: a run with the right --hash "
                         "checks it again without fetching it; delete both to give it up\n"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(surge_test::Exists(target_ + ".surge"));
  EXPECT_TRUE(surge_test::Exists(target_ + ".surgeindex"));
  // The kept data file's own md5 is the digest a second run needs to accept it.
  const CapturedRun md5 = Run({"/usr/bin/md5sum", target_ + ".surge"});
  const std::string right = md5.out.substr(0, 32);
  const size_t gets_before = server_.RequestCount("GET");
  run = Run(Expand({"{ok}", "{file}", "--hash", right}));
  EXPECT_EQ(run.status, 0) << run.err;
  // Comparing GET counts proves the second run checked the kept bytes without fetching them again.
  EXPECT_EQ(server_.RequestCount("GET"), gets_before) << "the kept bytes were fetched again";
  EXPECT_TRUE(surge_test::ReadFile(target_) == content_);
  // On success the data file is renamed to FILE, so FILE.surge is gone.
  EXPECT_FALSE(surge_test::Exists(target_ + ".surge"));

  const CapturedRun help = Run(Expand({"--help"}));
  EXPECT_NE(help.out.find("After HASH_VERIFY_NOT_PASS they hold\nthe whole download"),
            std::string::npos)
      << help.out;
}

TEST_F(SurgeGetRun, OptionsAfterTheOperandsEvenUnderPosixlyCorrect) {
  // GNU getopt stops reading options at the first operand while POSIXLY_CORRECT is set. Here
  // --threads and --quiet after the operands must still be taken.
  test_support::ScopedEnv posix("POSIXLY_CORRECT", "1");
  CapturedRun run = Run(Expand({"{ok}", "{file}", "--threads", "2", "--quiet"}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "SUCCESSED 0\n");
  EXPECT_TRUE(surge_test::ReadFile(target_) == content_);
}

TEST_F(SurgeGetRun, HelpAndVersionNeedNoOperands) {
  // --help succeeds with only one operand, and the usage line must start standard output.
  CapturedRun help = Run(Expand({"{ok}", "--help"}));
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: surge-get [options] URL FILE", 0), 0u) << help.out;
  for (const char* option : {"--threads", "--quiet", "--progress", "--version", "--keep"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  // Both spellings print the program name and build version, with nothing on standard error.
  for (const char* spelling : {"--version", "-V"}) {
    CapturedRun version = Run(Expand({spelling}));
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "surge-get " + std::string(kBuildVersion) + "\n");
    EXPECT_EQ(version.err, "");
  }
  // None of the help or version runs may reach the server.
  EXPECT_EQ(server_.RequestCount(), 0u);
}

}  // namespace
