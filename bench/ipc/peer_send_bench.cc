// How long `mirolan-ipc send` takes, from its start to its exit, to deliver one message to a
// receiver of another make (the tests' independent peer, which reads the shared layout only and
// never announces itself), for a short, a 2 KiB and a 64 KiB message.
//
//   ipc-peer-send-bench MIROLAN_IPC [ROUNDS]   prints the median and slowest run per size
//
// Run under a scratch $MIROLAN_ROOT (run_peer_send.sh makes one).
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/ipc/shm/independent_peer.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Runs the program to its end; its wall time in milliseconds, or a negative number on failure.
double RunMs(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ipc-peer-send-bench MIROLAN_IPC [ROUNDS]\n");
    return 2;
  }
  const std::string tool = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  peer_test::IndependentPeer receiver("PeerSendBench", [] { return uint8_t(0); });
  if (!receiver.ok() || !receiver.Join()) {
    std::fprintf(stderr, "cannot open the channel\n");
    return 1;
  }
  std::printf("%-8s %10s %10s\n", "size", "median ms", "slowest ms");
  for (const size_t size : {16, 2048, 65536}) {
    const std::string text(size - 1, 'm');  // and the zero byte the tool adds
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
      std::atomic<bool> arrived{false};
      std::thread reader([&] {
        const std::optional<std::string> got = receiver.Recv(30000);
        arrived.store(got && got->size() == size);
      });
      const double ms = RunMs({tool, "send", "PeerSendBench", text});
      reader.join();
      if (ms < 0 || !arrived.load()) {
        std::fprintf(stderr, "size %zu: the message did not arrive\n", size);
        return 1;
      }
      times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    std::printf("%-8zu %10.1f %10.1f\n", size, times[times.size() / 2], times.back());
  }
  return 0;
}
