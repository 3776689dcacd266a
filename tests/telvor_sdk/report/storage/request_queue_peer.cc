// Another process on the request queue, for the queue tests. Named objects live in the machine
// root of MIROLAN_ROOT, which the test sets.
//   request_queue_peer FOLDER KEY init
//       opens the queue (repairing stale rows when it is the first) and exits
//   request_queue_peer FOLDER KEY hold
//       opens the queue, prints "ready" and waits to be killed
//   request_queue_peer FOLDER KEY record
//       records events without end, printing each committed row id
//   request_queue_peer FOLDER KEY share NAME WRITERS COUNT PEERS
//       WRITERS threads, each with its own connection, record COUNT waiting events
//       {"writer": NAME-w, "seq": n}; then FOLDER/NAME.done is made. Beside them a loader
//       loads due rows until PEERS such files exist and a load finds nothing, printing
//       "row writer seq" per loaded request.
// Exit 0, or 1 with the cause on stderr.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "telvor_sdk/report/storage/request_storage.h"

namespace {

namespace fs = std::filesystem;

RequestStorage::LogSink ToStderr() {
  return [](std::string_view function, std::string_view text, const std::source_location&) {
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(function.size()), function.data(),
                 static_cast<int>(text.size()), text.data());
  };
}

int Share(const std::string& folder, const std::string& key, const std::string& name, int writers,
          int count, int peers) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      RequestStorage storage(ToStderr());
      if (!storage.Init(folder, key)) {
        ++failures;
        return;
      }
      for (int n = 0; n < count; ++n) {
        TelvorRequest request(
            "share", {{"writer", name + "-" + std::to_string(w)}, {"seq", std::to_string(n)}});
        int64_t row = 0;
        if (!storage.RecordRequest(request, false, row)) ++failures;
      }
    });
  }
  std::thread loader([&] {
    RequestStorage storage(ToStderr());
    if (!storage.Init(folder, key)) {
      ++failures;
      return;
    }
    for (;;) {
      int done = 0;
      for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".done") ++done;
      }
      TelvorRequestList loaded;
      storage.LoadPendingRequests(loaded);
      for (const auto& request : loaded) {
        std::printf("%lld %s %s\n", static_cast<long long>(request->row_id_),
                    request->params_["writer"].c_str(), request->params_["seq"].c_str());
      }
      // Every writer had finished before this load began, and it found nothing left.
      if (done == peers && loaded.empty()) break;
    }
  });
  for (auto& thread : threads) thread.join();
  std::ofstream(fs::path(folder) / (name + ".done"));
  loader.join();
  std::fflush(stdout);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s FOLDER KEY init|hold|record|share ...\n", argv[0]);
    return 1;
  }
  const std::string folder = argv[1], key = argv[2], command = argv[3];
  if (command == "share" && argc == 8) {
    return Share(folder, key, argv[4], std::atoi(argv[5]), std::atoi(argv[6]), std::atoi(argv[7]));
  }
  RequestStorage storage(ToStderr());
  if (!storage.Init(folder, key)) return 1;
  if (command == "init") return 0;
  if (command == "hold") {
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) pause();
  }
  if (command == "record") {
    for (long n = 0;; ++n) {
      TelvorRequest request("record", {{"seq", std::to_string(n)}});
      int64_t row = 0;
      if (!storage.RecordRequest(request, false, row)) return 1;
      std::printf("%lld %ld\n", static_cast<long long>(row), n);
      std::fflush(stdout);
    }
  }
  std::fprintf(stderr, "unknown command\n");
  return 1;
}
