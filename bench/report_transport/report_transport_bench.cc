// Upload rate of the reporting transport to the real reporting receiver (mirolan-backend),
// against plain TCP exchanges of the same frames with a bare sink on loopback that reads each
// frame to its end and closes without answering. Both sides send one frame per connection with
// as many connections at once as the transport has workers. The transport side includes its
// request queue (on DIR, tmpfs in run.sh) and the receiver's decoding and logging; the sink side
// is the floor of any one-connection-per-frame upload. Rounds alternate which side goes first;
// the rates are medians, the ratio the median of the rounds' ratios (sink time / our time).
// The transport takes new requests in and dispatches them once per pass of its loop (every
// 300 ms), which bounds its rate to about one worker count of requests per pass.
//   bench_report_transport BACKEND_BIN DIR [EVENTS] [ROUNDS]
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/support/median.h"
#include "telvor_sdk/packet/report_key_settings.h"
#include "telvor_sdk/packet/session_key.h"
#include "telvor_sdk/report/telvor_uploader.h"
#include "telvor_sdk/report/transport_mgr.h"
#include "tests/support/backend_process/backend_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kAppKey[] = "BENCH0123456789T";

TelvorRequest::Params EventParams(int i) {
  TelvorRequest::Params params;
  for (int p = 0; p < 30; ++p) {
    params[fmt::format("param_{:02}", p)] = fmt::format("value {} of event {}", p, i);
  }
  params["log_id"] = fmt::format("{:08X}", i);
  return params;
}

// A sink on loopback: reads each connection to its end and closes it.
class Sink {
 public:
  Sink() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 256);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int conn = accept(fd_, nullptr, nullptr);
        if (conn < 0 || stop_) {
          if (conn >= 0) close(conn);
          return;
        }
        char buffer[4096];
        while (recv(conn, buffer, sizeof buffer, 0) > 0) {
        }
        close(conn);
      }
    });
  }
  ~Sink() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

double SinkSeconds(const std::vector<std::string>& frames, size_t workers) {
  Sink sink;
  auto running = std::make_shared<std::atomic<bool>>(true);
  std::atomic<size_t> next{0};
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (size_t w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      TcpUploader uploader(running);
      for (size_t i; (i = next++) < frames.size();) {
        std::string reply;
        uploader.Send("127.0.0.1", sink.port(), frames[i], reply);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double TransportSeconds(const TransportSettings& base, const fs::path& dir, int events,
                        int round) {
  TransportSettings settings = base;
  settings.storage_dir = (dir / fmt::format("round{}", round)).string();
  std::atomic<int> delivered{0};
  settings.log_request = [&](std::string_view tag, const TelvorRequest&) {
    if (tag == "Request_Succeed") ++delivered;
  };
  TransportMgr transport;
  transport.Start(settings);
  const auto start = Clock::now();
  for (int i = 0; i < events; ++i) {
    transport.AddRequest(transport.MakeRequest("dt_bench", EventParams(i)));
  }
  while (delivered < events) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  transport.Stop();
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_report_transport BACKEND_BIN DIR [EVENTS] [ROUNDS]\n");
    return 2;
  }
  const fs::path dir = argv[2];
  const int events = argc > 3 ? std::atoi(argv[3]) : 200;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;

  test_support::BackendProcess backend(argv[1]);
  fs::create_directories(dir / "backend");
  if (!backend.Start(dir / "backend", nlohmann::json())) {
    std::fprintf(stderr, "the receiver did not start\n");
    return 1;
  }
  TransportSettings settings;
  settings.app_key = kAppKey;
  settings.host = "127.0.0.1";
  settings.port = static_cast<uint16_t>(backend.report_port());
  telvor::ReportKeySettings keys = telvor::ReportKeySettings::Defaults();
  std::ifstream key_in(backend.report_public_key());
  keys.public_key_pem.assign(std::istreambuf_iterator<char>(key_in), {});
  settings.session_key = telvor::MakeSessionKey(keys);

  // The sink gets the very frames the transport sends first.
  auto context = std::make_shared<RequestContext>();
  context->app_key = kAppKey;
  context->session_key = *settings.session_key;
  std::vector<std::string> frames;
  for (int i = 0; i < events; ++i) {
    frames.push_back(TelvorRequest("dt_bench", EventParams(i), context).packed_);
  }
  const size_t workers = WorkerPool::DefaultWorkerCount();

  std::vector<double> ours, sink, ratios;
  for (int round = 0; round < rounds; ++round) {
    double t_ours, t_sink;
    if (round % 2 == 0) {
      t_ours = TransportSeconds(settings, dir, events, round);
      t_sink = SinkSeconds(frames, workers);
    } else {
      t_sink = SinkSeconds(frames, workers);
      t_ours = TransportSeconds(settings, dir, events, round);
    }
    ours.push_back(events / t_ours);
    sink.push_back(events / t_sink);
    ratios.push_back(t_sink / t_ours);
  }
  std::printf("events %d, frame %zu bytes, workers %zu, rounds %d\n", events, frames[0].size(),
              workers, rounds);
  std::printf("transport to the receiver: %.0f events/s\n", bench::Median(ours));
  std::printf("plain TCP to a sink:       %.0f events/s\n", bench::Median(sink));
  std::printf("ratio %.3f\n", bench::Median(ratios));
  const double ceiling = workers / std::chrono::duration<double>(TransportMgr::kLoopPause).count();
  std::printf("the loop's ceiling (%zu per %lld ms pass): %.1f events/s, reached %.2f\n", workers,
              static_cast<long long>(TransportMgr::kLoopPause.count()), ceiling,
              bench::Median(ours) / ceiling);
  backend.Stop();
  return 0;
}
