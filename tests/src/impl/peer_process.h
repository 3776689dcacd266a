// Runs the second process of the table tests (install_states_peer) and reads its output.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/test_util/tied_spawn.h"

namespace impl_test {

// A started peer whose standard output is read through a pipe.
class PeerProcess {
 public:
  explicit PeerProcess(const std::vector<std::string>& args) {
    std::vector<std::string> all = {INSTALL_STATES_PEER};
    all.insert(all.end(), args.begin(), args.end());
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    test_support::TiedSpawnOptions options;
    options.std_fds[1] = fds[1];
    if (test_support::SpawnTied(&pid_, all, options) != 0) pid_ = -1;
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~PeerProcess() {
    Wait();
    if (out_ >= 0) ::close(out_);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // One line of output without its newline; empty at the end.
  std::string ReadLine() {
    std::string line;
    char c = 0;
    while (out_ >= 0 && ::read(out_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }
  // All output up to the end.
  std::string ReadAll() {
    std::string all;
    char buffer[4096];
    ssize_t n = 0;
    while (out_ >= 0 && (n = ::read(out_, buffer, sizeof buffer)) > 0) all.append(buffer, n);
    return all;
  }
  // The exit status, or -1.
  int Wait() {
    if (pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) status_ = WEXITSTATUS(status);
      pid_ = -1;
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
};

// Runs the peer to its end; its output.
inline std::string RunPeer(const std::vector<std::string>& args, int* status = nullptr) {
  PeerProcess peer(args);
  std::string out = peer.ReadAll();
  const int rc = peer.Wait();
  if (status) *status = rc;
  return out;
}

}  // namespace impl_test
