// One-way latency and throughput between two processes, for messages of 16 B to 1 MiB, over
// the shared-memory channel (receiver spinning, and receiver asleep in its wait), a Unix
// SEQPACKET socket pair and a Boost.Interprocess message_queue, in one run with every
// connection kept open.
//
//   ipc-bench [ROUNDS [TRANSPORT...]]   prints one table; ROUNDS scales the iterations
//                                       (default 1); TRANSPORTs limit the run to those
//   ipc-bench peer TRANSPORT   the other process (started by the bench itself)
//
// Latency: the two processes pass one message back and forth; one-way is half the median
// round trip, back to back and again with 2 ms between rounds (the peer then sleeps in its
// wait: "asleep"). Throughput: one side sends a burst, the other answers once all arrived.
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <boost/interprocess/ipc/message_queue.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/ipc/shm/channel.h"

extern char** environ;

namespace {

namespace bip = boost::interprocess;

constexpr size_t kMaxSize = 1 << 20;
constexpr size_t kSizes[] = {16, 64, 256, 1024, 4096, 16384, 65536, 262144, 1048576};
constexpr const char* kPing = "bench_ping";
constexpr const char* kPong = "bench_pong";

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// One side of a two-way connection.
class Link {
 public:
  virtual ~Link() = default;
  virtual void Send(const void* data, size_t size) = 0;
  // Fills `into` (kMaxSize bytes) and returns the size.
  virtual size_t Recv(char* into) = 0;
};

class ShmLink : public Link {
 public:
  ShmLink(bool parent, bool spin) : spin_(spin) {
    ipc::connect(in_, parent ? kPong : kPing, true, ipc::kReceiver);
    ipc::connect(out_, parent ? kPing : kPong, true, ipc::kSender);
  }
  ~ShmLink() override {
    ipc::destroy(in_);
    ipc::destroy(out_);
  }
  void Send(const void* data, size_t size) override {
    while (!ipc::send(out_, data, size, 1000)) {
    }
  }
  size_t Recv(char* into) override {
    for (;;) {
      ipc::buffer b = ipc::recv(in_, spin_ ? 0 : 0xFFFFFFFF);
      if (b.empty()) continue;
      // Read in place: a long message is never copied on this side. Its first and last bytes
      // stand for the reader's use of it.
      const auto* bytes = static_cast<const char*>(b.data());
      into[0] = bytes[0];
      into[1] = bytes[b.size() - 1];
      if (b.size() <= 16) std::memcpy(into, bytes, b.size());
      return b.size();
    }
  }

 private:
  bool spin_;
  ipc::handle_t in_ = nullptr;
  ipc::handle_t out_ = nullptr;
};

class SocketLink : public Link {
 public:
  explicit SocketLink(int fd) : fd_(fd) {
    const int size = 4 * int(kMaxSize);
    setsockopt(fd_, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof(size));
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size));
  }
  ~SocketLink() override { close(fd_); }
  void Send(const void* data, size_t size) override {
    while (send(fd_, data, size, 0) < 0) {
    }
  }
  size_t Recv(char* into) override {
    for (;;) {
      const ssize_t n = recv(fd_, into, kMaxSize, 0);
      if (n >= 0) return size_t(n);
    }
  }

 private:
  int fd_;
};

class BoostLink : public Link {
 public:
  explicit BoostLink(bool parent)
      : out_(bip::open_only, parent ? "mirolan_bench_ping" : "mirolan_bench_pong"),
        in_(bip::open_only, parent ? "mirolan_bench_pong" : "mirolan_bench_ping") {}
  void Send(const void* data, size_t size) override { out_.send(data, size, 0); }
  size_t Recv(char* into) override {
    bip::message_queue::size_type got = 0;
    unsigned priority = 0;
    in_.receive(into, kMaxSize, got, priority);
    return got;
  }

 private:
  bip::message_queue out_;
  bip::message_queue in_;
};

std::unique_ptr<Link> MakeLink(const std::string& transport, bool parent, int socket_fd) {
  if (transport == "shm-spin") return std::make_unique<ShmLink>(parent, true);
  if (transport == "shm-sleep") return std::make_unique<ShmLink>(parent, false);
  if (transport == "socket") return std::make_unique<SocketLink>(socket_fd);
  return std::make_unique<BoostLink>(parent);
}

// The peer: answers every message with a message of the same size; a 1-byte message ends a
// burst ("how many?") and is answered with the count as text; a 2-byte message ends the run.
int Peer(const std::string& transport, int socket_fd) {
  auto link = MakeLink(transport, false, socket_fd);
  std::vector<char> buffer(kMaxSize);
  const char ready = 'r';
  link->Send(&ready, 1);
  bool burst = false;
  long counted = 0;
  for (;;) {
    const size_t n = link->Recv(buffer.data());
    if (n == 2) return 0;
    if (n == 3) {  // the next messages are a burst: count them, answer at the end
      burst = true;
      counted = 0;
      continue;
    }
    if (n == 1) {
      const std::string count = std::to_string(counted) + "       ";
      link->Send(count.data(), 8);
      burst = false;
      continue;
    }
    if (burst) {
      ++counted;
    } else {
      link->Send(buffer.data(), n);
    }
  }
}

struct Figures {
  double one_way_us = 0;
  double asleep_us = 0;  // the peer asleep in its wait when the message comes
  double mib_per_s = 0;
  double msgs_per_s = 0;
};

Figures Measure(Link& link, size_t size, int rounds) {
  std::vector<char> out(size, 'x'), in(kMaxSize);
  const int iterations = std::max(20, int(rounds * 20000 / (1 + size / 1024)));
  std::vector<double> samples;
  for (int i = 0; i < iterations + 10; ++i) {
    const double t0 = Now();
    link.Send(out.data(), size);
    link.Recv(in.data());
    if (i >= 10) samples.push_back(Now() - t0);
  }
  std::sort(samples.begin(), samples.end());
  Figures f;
  f.one_way_us = samples[samples.size() / 2] / 2 * 1e6;

  // The same after a pause long enough for the peer to stop spinning and sleep.
  samples.clear();
  for (int i = 0; i < 200; ++i) {
    const timespec pause{0, 2000000};
    nanosleep(&pause, nullptr);
    const double t0 = Now();
    link.Send(out.data(), size);
    link.Recv(in.data());
    samples.push_back(Now() - t0);
  }
  std::sort(samples.begin(), samples.end());
  f.asleep_us = samples[samples.size() / 2] / 2 * 1e6;

  const int burst = std::max(50, int(rounds * 100000 / (1 + size / 256)));
  const char start[3] = {'b', 'u', 'r'};
  link.Send(start, 3);
  const double t0 = Now();
  for (int i = 0; i < burst; ++i) link.Send(out.data(), size);
  const char end = 'e';
  link.Send(&end, 1);
  link.Recv(in.data());
  const double seconds = Now() - t0;
  const long counted = std::atol(in.data());
  if (counted != burst) std::fprintf(stderr, "burst of %d arrived as %ld\n", burst, counted);
  f.msgs_per_s = burst / seconds;
  f.mib_per_s = double(burst) * double(size) / seconds / (1024.0 * 1024.0);
  return f;
}

pid_t StartPeer(const std::string& transport, int socket_fd) {
  std::vector<std::string> args = {"/proc/self/exe", "peer", transport, std::to_string(socket_fd)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "peer")
    return Peer(argv[2], argc >= 4 ? std::atoi(argv[3]) : -1);
  const int rounds = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 1;
  // Boost's queues: deep enough for a burst of small messages.
  bip::message_queue::remove("mirolan_bench_ping");
  bip::message_queue::remove("mirolan_bench_pong");
  bip::message_queue ping(bip::create_only, "mirolan_bench_ping", 64, kMaxSize);
  bip::message_queue pong(bip::create_only, "mirolan_bench_pong", 64, kMaxSize);

  std::vector<std::string> transports = {"shm-spin", "shm-sleep", "socket", "boost-mq"};
  if (argc >= 3) transports.assign(argv + 2, argv + argc);
  std::printf("%-10s %9s %12s %12s %12s %12s\n", "transport", "size", "one-way us",
              "asleep us", "MiB/s", "msgs/s");
  for (const std::string& transport : transports) {
    int pair[2] = {-1, -1};
    if (transport == "socket") socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair);
    const pid_t peer = StartPeer(transport, pair[1]);
    if (pair[1] >= 0) close(pair[1]);
    {
      auto link = MakeLink(transport, true, pair[0]);
      std::vector<char> in(kMaxSize);
      link->Recv(in.data());  // the peer is connected
      for (size_t size : kSizes) {
        const Figures f = Measure(*link, size, rounds);
        std::printf("%-10s %9zu %12.2f %12.2f %12.1f %12.0f\n", transport.c_str(), size,
                    f.one_way_us, f.asleep_us, f.mib_per_s, f.msgs_per_s);
        std::fflush(stdout);
      }
      const char stop[2] = {'s', 't'};
      link->Send(stop, 2);
    }
    int status = 0;
    waitpid(peer, &status, 0);
  }
  bip::message_queue::remove("mirolan_bench_ping");
  bip::message_queue::remove("mirolan_bench_pong");
  return 0;
}
