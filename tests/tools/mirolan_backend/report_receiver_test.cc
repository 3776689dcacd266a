// The reporting receiver of the real mirolan-backend: what it does with a frame it cannot
// decode, the key it keeps across restarts with --report-key, and the files a start that fails
// or is refused on a running one's folder leaves alone.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>

#include <gtest/gtest.h>

#include "tests/support/backend_process/backend_process.h"

namespace {

using test_support::BackendProcess;
using test_support::ScratchDir;

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sends `bytes` to 127.0.0.1:`port`, closes the sending side (unless `keep_sending_side`: the
// receiver then closes first) and reads the answer to its end.
std::string Exchange(int port, const std::string& bytes, bool keep_sending_side = false) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (!keep_sending_side) shutdown(fd, SHUT_WR);
    char buffer[512];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, n);
  }
  close(fd);
  return reply;
}

TEST(ReportReceiverTest, AFrameThatDoesNotDecodeIsLoggedAndClosedWithoutAnswer) {
  ScratchDir dir;
  BackendProcess backend(MIROLAN_BACKEND_BIN);
  ASSERT_TRUE(backend.Start(dir.path(), nlohmann::json()));
  EXPECT_NE(ReadFile(backend.report_public_key()).find("-----BEGIN PUBLIC KEY-----"),
            std::string::npos);
  EXPECT_EQ(Exchange(backend.report_port(), std::string("\x00\x09hello\r\n", 9)), "");
  const auto events = backend.ReportEvents(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["error"], "undecodable frame");
  EXPECT_EQ(events[0]["size"], 9);
  EXPECT_EQ(events[0]["mode"], "ok");
}

// The receiver closes each connection first (its side waits in TIME_WAIT); a restart on the
// same port still listens at once.
TEST(ReportReceiverTest, RestartsOnTheSamePortRightAfterServing) {
  ScratchDir dir;
  BackendProcess backend(MIROLAN_BACKEND_BIN);
  ASSERT_TRUE(backend.Start(dir.path(), {{"report", {{"mode", "close"}}}}));
  const int port = backend.report_port();
  EXPECT_EQ(Exchange(port, "", /*keep_sending_side=*/true), "");
  backend.Stop();
  ASSERT_TRUE(backend.Start(dir.path(), nlohmann::json(), {"--report-port", std::to_string(port)}));
  EXPECT_EQ(backend.report_port(), port);
}

TEST(ReportReceiverTest, KeyFileIsPrivateAndKeepsTheKeyAcrossRestarts) {
  ScratchDir dir;
  const auto key_file = dir.path() / "report.key";
  std::string first_public;
  for (int start = 0; start < 2; ++start) {
    BackendProcess backend(MIROLAN_BACKEND_BIN);
    ASSERT_TRUE(backend.Start(dir.path(), nlohmann::json(), {"--report-key", key_file.string()}));
    const std::string public_pem = ReadFile(backend.report_public_key());
    if (start == 0) first_public = public_pem;
    EXPECT_EQ(public_pem, first_public);
    backend.Stop();
  }
  struct stat info {};
  ASSERT_EQ(stat(key_file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_NE(ReadFile(key_file).find("PRIVATE KEY"), std::string::npos);

  // Without the option no private key is written anywhere in the root.
  ScratchDir other;
  BackendProcess backend(MIROLAN_BACKEND_BIN);
  ASSERT_TRUE(backend.Start(other.path(), nlohmann::json()));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(other.path())) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(ReadFile(entry.path()).find("PRIVATE KEY"), std::string::npos) << entry.path();
    }
  }
}

// What --report-key finds decides the start: an empty file (made beforehand, as mktemp makes
// one) is filled with the new key, mode 0600, so a restart reads what was sent before; a folder,
// a FIFO or a file without a private key ends the start with exit 2 and the cause, before the
// folder gets anything but the lock (an unchecked read of a folder aborted the back end).
TEST(ReportReceiverTest, ReportKeyFileIsReadCheckedOrFilledWhenEmpty) {
  ScratchDir dir;
  const auto empty = dir.path() / "empty.key";
  std::ofstream(empty).close();
  ASSERT_EQ(chmod(empty.c_str(), 0644), 0);
  std::string first_public;
  for (int start = 0; start < 2; ++start) {
    BackendProcess backend(MIROLAN_BACKEND_BIN);
    ASSERT_TRUE(backend.Start(dir.path(), nlohmann::json(), {"--report-key", empty.string()}));
    const std::string public_pem = ReadFile(backend.report_public_key());
    if (start == 0) first_public = public_pem;
    EXPECT_EQ(public_pem, first_public) << "start " << start;
  }
  EXPECT_NE(ReadFile(empty).find("PRIVATE KEY"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(stat(empty.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ScratchDir files;
  const auto folder = files.path() / "folder.key";
  std::filesystem::create_directories(folder);
  const auto fifo = files.path() / "fifo.key";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto junk = files.path() / "junk.key";
  std::ofstream(junk) << "no key here";
  struct Case {
    std::filesystem::path key;
    std::string err;
  };
  const Case cases[] = {
      {folder, "cannot read the report key " + folder.string() + ": it is a folder"},
      {fifo, "cannot read the report key " + fifo.string() + ": it is no regular file"},
      {junk, "no private key in " + junk.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key.filename().string());
    ScratchDir root;
    const test_support::EndedRun run = test_support::RunToEnd(
        {MIROLAN_BACKEND_BIN, "--root", root.path().string(), "--report-key", c.key.string()},
        files.path() / "err");
    EXPECT_TRUE(run.out.empty());
    ASSERT_TRUE(WIFEXITED(run.status)) << "signal " << WTERMSIG(run.status);
    EXPECT_EQ(WEXITSTATUS(run.status), 2);
    EXPECT_EQ(run.err, "mirolan-backend: " + c.err + "\n");
    for (const auto& entry : std::filesystem::directory_iterator(root.path())) {
      EXPECT_EQ(entry.path().filename(), "backend.lock");
    }
  }
  EXPECT_EQ(ReadFile(junk), "no key here");
}

// Every file of a folder tree with its bytes.
std::map<std::filesystem::path, std::string> Files(const std::filesystem::path& root) {
  std::map<std::filesystem::path, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files[entry.path()] = ReadFile(entry.path());
  }
  return files;
}

// A second back end whose reporting port is taken exits 2 before it writes anything: the
// running receiver keeps its key file and the port files a script reads, while a port file that
// a back end which ended left behind is removed at the start. The second one runs on a folder
// of its own: one on the running one's folder is refused before it looks at a port
// (SecondStartOnAHeldFolderIsRefusedAndChangesNoneOfItsFiles).
TEST(ReportReceiverTest, AFailedSecondStartLeavesTheRunningOnesFilesAlone) {
  ScratchDir dir;
  const std::string port_file = (dir.path() / "port").string();
  const std::string report_port_file = (dir.path() / "report-port").string();
  BackendProcess first(MIROLAN_BACKEND_BIN);
  ASSERT_TRUE(first.Start(dir.path(), nlohmann::json(),
                          {"--port-file", port_file, "--report-port-file", report_port_file,
                           "--report-key", (dir.path() / "report.key").string()}));
  EXPECT_EQ(ReadFile(report_port_file), std::to_string(first.report_port()) + "\n");
  const std::string leftover = (dir.path() / "leftover-port").string();
  std::ofstream(leftover) << "1\n";
  const auto before = Files(dir.path());

  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"the same files",
       {"--port-file", port_file, "--report-port-file", report_port_file, "--report-key",
        (dir.path() / "report.key").string()}},
      {"a key file of its own", {"--report-key", (dir.path() / "second.key").string()}},
      {"a leftover port file", {"--port-file", leftover}},
  };
  ScratchDir second_root;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv{MIROLAN_BACKEND_BIN, "--root", second_root.path().string(),
                                  "--report-port", std::to_string(first.report_port())};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto stderr_file = dir.path() / "second.err";
    const test_support::EndedRun second = test_support::RunToEnd(argv, stderr_file);
    EXPECT_TRUE(second.out.empty());
    ASSERT_TRUE(WIFEXITED(second.status));
    EXPECT_EQ(WEXITSTATUS(second.status), 2);
    EXPECT_NE(second.err.find("reporting port " + std::to_string(first.report_port()) +
                              ": Address already in use"),
              std::string::npos)
        << second.err;
    std::filesystem::remove(stderr_file);
    // Its own folder gets nothing but the lock (no request log, no key, no events).
    for (const auto& entry : std::filesystem::directory_iterator(second_root.path())) {
      EXPECT_EQ(entry.path().filename(), "backend.lock");
    }
    auto after = Files(dir.path());
    auto expected = before;
    expected.erase(leftover);
    after.erase(leftover);  // checked below
    EXPECT_EQ(after, expected);
  }
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_EQ(Exchange(first.report_port(), std::string("\x00\x02hi", 4)), "");
  EXPECT_EQ(first.ReportEvents(1).size(), 1u);  // the first receiver still serves
}

// A start that fails once it has opened its logs (here the report key cannot be written: its
// folder is missing) takes them back: the folder keeps only the lock file, with the process id
// of the start that held it.
TEST(ReportReceiverTest, AStartThatFailsAfterOpeningItsLogsLeavesOnlyItsLock) {
  ScratchDir dir;
  ScratchDir scratch;
  const auto key_file = scratch.path() / "missing" / "report.key";
  const test_support::EndedRun run = test_support::RunToEnd(
      {MIROLAN_BACKEND_BIN, "--root", dir.path().string(), "--report-key", key_file.string(),
       "--port-file", (scratch.path() / "port").string()},
      scratch.path() / "err");
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 2);
  EXPECT_EQ(run.err, "mirolan-backend: cannot write the report key " + key_file.string() +
                         ": No such file or directory\n");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"backend.lock"});
  const std::string lock = ReadFile(dir.path() / "backend.lock");
  EXPECT_FALSE(lock.empty());
  EXPECT_EQ(lock.find_first_not_of("0123456789"), lock.size() - 1) << lock;
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "port"));
}

// A second back end on the folder of a running one, on free ports of its own, is refused before
// it writes anything there: exit 2, naming the running one's process id. Its port files, key
// file and public key stay as they were (a new public key there made every later event
// undecodable), also when the second one names the same files, and the running one serves on.
TEST(ReportReceiverTest, SecondStartOnAHeldFolderIsRefusedAndChangesNoneOfItsFiles) {
  ScratchDir dir;
  const std::string port_file = (dir.path() / "port").string();
  const std::string report_port_file = (dir.path() / "report-port").string();
  const std::string key_file = (dir.path() / "report.key").string();
  BackendProcess first(MIROLAN_BACKEND_BIN);
  ASSERT_TRUE(first.Start(dir.path(), nlohmann::json(),
                          {"--port-file", port_file, "--report-port-file", report_port_file,
                           "--report-key", key_file}));
  const auto before = Files(dir.path());
  ASSERT_TRUE(before.count(first.report_public_key()));

  const std::vector<std::string> own_files[] = {
      {},
      {"--port-file", port_file, "--report-port-file", report_port_file, "--report-key", key_file},
  };
  ScratchDir scratch;
  for (const std::vector<std::string>& args : own_files) {
    SCOPED_TRACE(args.empty() ? "no files named" : "the same files named");
    std::vector<std::string> argv{MIROLAN_BACKEND_BIN, "--root", dir.path().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const test_support::EndedRun second = test_support::RunToEnd(argv, scratch.path() / "err");
    EXPECT_TRUE(second.out.empty());
    ASSERT_TRUE(WIFEXITED(second.status));
    EXPECT_EQ(WEXITSTATUS(second.status), 2);
    EXPECT_EQ(second.err, "mirolan-backend: the folder " + dir.path().string() +
                              " is held by a running back end (process " +
                              std::to_string(first.pid()) + "); its files are left alone\n");
    EXPECT_EQ(Files(dir.path()), before);
  }
  EXPECT_EQ(Exchange(first.report_port(), std::string("\x00\x02hi", 4)), "");
  EXPECT_EQ(first.ReportEvents(1).size(), 1u);  // the first receiver still serves

  // Once the first one ended, the folder is free again.
  first.Stop();
  BackendProcess next(MIROLAN_BACKEND_BIN);
  EXPECT_TRUE(next.Start(dir.path(), nlohmann::json()));
}

}  // namespace
