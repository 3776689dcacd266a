// How long `mirolan-ipc send` takes, from its start to its exit, to deliver one message to a
// receiver of another make (the tests' independent peer, which reads the shared layout only and
// never announces itself), for a short, a 2 KiB and a 64 KiB message.
//
//   ipc-peer-send-bench MIROLAN_IPC [ROUNDS]   prints per size the median and slowest send
//                                              and how many messages never arrived
//
// Run under a scratch $MIROLAN_ROOT (run_peer_send.sh makes one).
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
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

// Runs the program to its end; its wall time in milliseconds, negative when it failed.
double RunMs(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  const bool ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return ok ? ms : -ms;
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
  // One unmeasured run first: the program's first start pays for loading it.
  std::thread warm_up([&] { receiver.Recv(30000); });
  RunMs({tool, "send", "PeerSendBench", "warm-up"});
  warm_up.join();
  std::printf("%-8s %10s %10s %8s\n", "size", "median ms", "slowest ms", "lost");
  for (const size_t size : {16, 2048, 65536}) {
    const std::string text(size - 1, 'm');  // and the zero byte the tool adds
    std::vector<double> times;
    int lost = 0;
    for (int round = 0; round < rounds; ++round) {
      // Joined afresh: a sender that overran the ring dropped it last round.
      receiver.Leave();
      receiver.Join();
      std::atomic<bool> arrived{false}, sender_done{false};
      std::thread reader([&] {
        // Until the message came, or two seconds after the sender ended without it coming.
        std::optional<Clock::time_point> give_up;
        while (!give_up || Clock::now() < *give_up) {
          if (const std::optional<std::string> got = receiver.Recv(100)) {
            arrived.store(got->size() == size);
            return;
          }
          if (!give_up && sender_done.load()) give_up = Clock::now() + std::chrono::seconds(2);
        }
      });
      const double ms = RunMs({tool, "send", "PeerSendBench", text});
      sender_done.store(true);
      reader.join();
      if (!arrived.load()) ++lost;
      times.push_back(std::abs(ms));
    }
    std::sort(times.begin(), times.end());
    std::printf("%-8zu %10.1f %10.1f %6d/%d\n", size, times[times.size() / 2], times.back(), lost,
                rounds);
  }
  return 0;
}
