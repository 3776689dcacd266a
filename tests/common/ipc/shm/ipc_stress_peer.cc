// A sender or receiver process for the multi-process channel tests. Prints "ready" once
// connected, then works, then prints one result line and exits 0 (or 1 on a fault).
//   ipc_stress_peer send CHANNEL SENDER COUNT TIMEOUT_MS PACE_US [MAX_SIZE]
//       sends COUNT messages; prints "progress N" every 500, then "sent N failed F"
//   ipc_stress_peer recv CHANNEL SENDERS COUNT TIMEOUT_MS [skip=S] [max=MAX_SIZE]
//       receives until every sender's COUNT messages came (sender S, killed on purpose, may
//       stop short), or, once it was dropped, until nothing came for a while (the last
//       messages may be among those lost); each message must be the next of its sender, or a
//       later one when the channel reported a drop since that sender's last one. Doubles,
//       disorder and damage never. Prints "ok got N drops D after A": D drops reported, A
//       messages after the first.
//   ipc_stress_peer probe CHANNEL       prints "opened" or "refused"
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/ipc/shm/channel.h"
#include "tests/common/ipc/shm/stress_message.h"

namespace {

constexpr auto kGiveUp = std::chrono::seconds(90);
// After a drop, the stream has ended once nothing came for this long.
constexpr auto kQuietEnd = std::chrono::seconds(5);

int Send(const std::string& channel, uint32_t sender, uint32_t count, uint32_t timeout_ms,
         uint32_t pace_us, size_t max_size) {
  ipc::handle_t h = nullptr;
  if (!ipc::connect(h, channel, true, ipc::kSender)) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  uint32_t failed = 0;
  for (uint32_t seq = 0; seq < count; ++seq) {
    const std::string m = shm_test::MakeMessage(sender, seq, max_size);
    if (!ipc::send(h, m.data(), m.size(), timeout_ms)) ++failed;
    if (pace_us) std::this_thread::sleep_for(std::chrono::microseconds(pace_us));
    if ((seq + 1) % 500 == 0) {
      std::printf("progress %u\n", seq + 1);
      std::fflush(stdout);
    }
  }
  ipc::destroy(h);
  std::printf("sent %u failed %u\n", count, failed);
  return failed ? 1 : 0;
}

int Recv(const std::string& channel, uint32_t senders, uint32_t count, uint32_t timeout_ms,
         int skip, size_t max_size) {
  ipc::handle_t h = nullptr;
  if (!ipc::connect(h, channel, true, ipc::kReceiver)) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  std::vector<int64_t> last(senders, -1);
  std::vector<uint64_t> drops_before(senders, 0);  // drops reported by that sender's last one
  uint64_t got = 0, drops = 0, after = 0;
  const auto give_up = std::chrono::steady_clock::now() + kGiveUp;
  auto last_message = std::chrono::steady_clock::now();
  auto done = [&] {
    for (uint32_t s = 0; s < senders; ++s)
      if (int(s) != skip && last[s] + 1 < int64_t(count)) return false;
    return true;
  };
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    if (now > give_up) {
      std::printf("fault: gave up after %llu messages\n", (unsigned long long)got);
      return 1;
    }
    ipc::recv_report report;
    ipc::buffer b = ipc::recv(h, timeout_ms, &report);
    drops += report.drops;
    if (b.empty()) {
      if (drops != 0 && now - last_message > kQuietEnd) break;
      continue;
    }
    last_message = std::chrono::steady_clock::now();
    const auto* bytes = static_cast<const uint8_t*>(b.data());
    const uint32_t sender = bytes[0];
    if (sender >= senders) {
      std::printf("fault: sender %u\n", sender);
      return 1;
    }
    const bool gap_allowed = drops != drops_before[sender];
    // The next message of that sender, or (after a drop) a later one.
    uint32_t seq = uint32_t(last[sender] + 1);
    if (b.size() >= 12) {
      std::memcpy(&seq, bytes + 1, 4);
    } else if (gap_allowed) {
      // A short message names no sequence: after a gap, find the one it is.
      for (uint32_t s = seq; s < seq + 5000 && s < count; ++s) {
        if (shm_test::MessageSize(sender, s, max_size) == b.size() &&
            b.view() == shm_test::MakeMessage(sender, s, max_size)) {
          seq = s;
          break;
        }
      }
    }
    if (int64_t(seq) <= last[sender] || (!gap_allowed && int64_t(seq) != last[sender] + 1)) {
      std::printf("fault: sender %u sequence %u after %lld, drops %llu\n", sender, seq,
                  (long long)last[sender], (unsigned long long)drops);
      return 1;
    }
    if (drops) ++after;
    const std::string expected = shm_test::MakeMessage(sender, seq, max_size);
    if (b.view() != expected) {
      std::printf("fault: sender %u sequence %u damaged (%zu bytes, expected %zu)\n", sender, seq,
                  b.size(), expected.size());
      return 1;
    }
    last[sender] = seq;
    drops_before[sender] = drops;
    ++got;
  }
  ipc::destroy(h);
  std::printf("ok got %llu drops %llu after %llu\n", (unsigned long long)got,
              (unsigned long long)drops, (unsigned long long)after);
  return 0;
}

int Probe(const std::string& channel) {
  ipc::handle_t h = nullptr;
  const bool ok = ipc::connect(h, channel, true, ipc::kReceiver);
  ipc::destroy(h);
  std::printf(ok ? "opened\n" : "refused\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::vector<std::string> a(argv + 1, argv + argc);
  auto num = [&](size_t i, uint32_t fallback = 0) {
    return i < a.size() ? uint32_t(std::strtoul(a[i].c_str(), nullptr, 10)) : fallback;
  };
  if (a.size() >= 6 && a[0] == "send")
    return Send(a[1], num(2), num(3), num(4), num(5), num(6, 100000));
  if (a.size() >= 5 && a[0] == "recv") {
    int skip = -1;
    size_t max_size = 100000;
    for (size_t i = 5; i < a.size(); ++i) {
      if (a[i].rfind("skip=", 0) == 0) skip = std::atoi(a[i].c_str() + 5);
      if (a[i].rfind("max=", 0) == 0) max_size = std::strtoul(a[i].c_str() + 4, nullptr, 10);
    }
    return Recv(a[1], num(2), num(3), num(4), skip, max_size);
  }
  if (a.size() == 2 && a[0] == "probe") return Probe(a[1]);
  std::fprintf(stderr, "usage: see the head of ipc_stress_peer.cc\n");
  return 2;
}
