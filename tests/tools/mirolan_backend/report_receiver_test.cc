// The reporting receiver of the real mirolan-backend: what it does with a frame it cannot
// decode, and the key it keeps across restarts with --report-key.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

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

}  // namespace
