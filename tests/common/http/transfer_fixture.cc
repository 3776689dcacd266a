/*
 * Sets up and tears down the shared transfer-test fixture and supplies its small helpers. SetUp
 * hides the caller's proxy and CA bundle variables behind ScopedEnv guards, saves the process-wide
 * transfer limits and starts the fault server. TearDown stops the fault server, stops the back end
 * if a test started it and puts the saved limits back. StartBackend and ServeFile both work under
 * backend_root(), so served files sit under the folder the back end is given. The static helpers
 * read files, make seeded random bytes, count folder entries and find a loopback port with no
 * listener.
 */
#include "tests/common/http/transfer_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>

namespace http_test {

void TransferTest::SetUp() {
  // Each name gets a guard with a null value, kept in env_ for the fixture's life, so the
  // transport under test sees none of these settings.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY", "MIROLAN_CA_BUNDLE"}) {
    env_.push_back(std::make_unique<test_support::ScopedEnv>(name, nullptr));
  }
  // Saved before any test body can call SetTransferLimits and put back in TearDown, so one test's
  // limits do not carry into the next.
  saved_limits_ = http::GetTransferLimits();
  // An ASSERT failure in SetUp ends the test before its body runs.
  ASSERT_TRUE(faults_.Start());
  std::filesystem::create_directories(backend_root() / "files");
}

void TransferTest::TearDown() {
  faults_.Stop();
  // Only a back end that StartBackend ran is stopped and checked; tests that never start it skip
  // the exit check.
  if (backend_.running()) {
    // A clean exit also means the sanitizers found nothing in the server.
    const int status = backend_.Stop();
    // Stop returns a wait status, so WIFEXITED and WEXITSTATUS decode it; the server's stderr is
    // added to the failure message.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "status " << status << "\n" << ReadFile(backend_root() / "stderr.txt");
  }
  http::SetTransferLimits(saved_limits_);
}

void TransferTest::StartBackend(const nlohmann::json& description,
                                const std::vector<std::string>& extra_args) {
  ASSERT_TRUE(backend_.Start(backend_root(), description, extra_args))
      << ReadFile(backend_root() / "stderr.txt");
}

std::filesystem::path TransferTest::ServeFile(const std::string& name, const std::string& content) {
  const auto file = backend_root() / "files" / name;
  // Names with folders, such as a/b.bin, get those folders made first; an existing file of the
  // same name is overwritten.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
  return file;
}

// Binding port 0 lets the kernel pick a port, which getsockname reads back before the socket is
// closed, so nothing listens there afterwards.
int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // sin_port is in network byte order, hence ntohs.
  return ntohs(addr.sin_port);
}

std::string TransferTest::ClosedPortUrl(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + path;
}

std::string TransferTest::ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string TransferTest::RandomBytes(size_t size, unsigned seed) {
  // A fixed seed gives the same bytes on every run, so a failure repeats; only the low 8 bits of
  // each draw are kept.
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

size_t TransferTest::EntryCount(const std::filesystem::path& dir) {
  // Counts files and folders alike without descending; directory_iterator throws if dir does not
  // exist.
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

}  // namespace http_test
