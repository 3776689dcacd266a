#include "report/reporter.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "common/log/logger.h"
#include "common/sysinfo/graphic_info_detector.h"
#include "common/sysinfo/system_facts.h"
#include "platform/base/thread_start.h"
#include "report/device_id.h"
#include "report/reporter_setup.h"
#include "telvor_sdk/report/telvor_client.h"

namespace report {
namespace {

constexpr std::chrono::milliseconds kStartupDelay{500};

// The threads of the earliest events. Never destroyed: a thread that outlives the bounded wait
// at shut-down still finds it.
struct EarlyReports {
  std::atomic<bool> started{false};  // StartReporter ran
  std::atomic<bool> ready{false};    // the first deferred event reached the client
  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;         // guarded by mutex; early events and the start-up thread
  bool stopping = false;   // guarded by mutex; shut-down began: the start-up work is skipped
};

EarlyReports& Early() {
  static EarlyReports* early = new EarlyReports();
  return *early;
}

// Ends the count of one thread that WaitEarlyReports waits for.
void ThreadDone(EarlyReports& early) {
  std::lock_guard lock(early.mutex);
  if (--early.running == 0) early.idle.notify_all();
}

// Skips its work when shut-down begins first, so it never races the process's exit.
void ReporterStartupThread(std::chrono::steady_clock::time_point start) {
  EarlyReports& early = Early();
  bool stopping = false;
  {
    std::unique_lock lock(early.mutex);
    stopping = early.idle.wait_until(lock, start + kStartupDelay,
                                     [&early] { return early.stopping; });
  }
  if (!stopping) {
    GetL36();
    if (!IsWindows61()) SaveVirtualizationState();
    GraphicInfoDetector::GetInstance().FetchOpenglInfo();
  }
  ThreadDone(early);
}

// Its work (the device id, the cached probes) waits for a later run when no thread can be had.
void StartStartupThread() {
  std::string why;
  if (!platform::StartDetachedThread(
          [start = std::chrono::steady_clock::now()] { ReporterStartupThread(start); }, &why)) {
    ThreadDone(Early());
    Logger::Instance().Log("reporter start-up work skipped: no thread could be started ({})", why);
  }
}

// An event the client cannot pack never leaves; the installer log says so (the SDK's own log is
// written only in its debug mode).
void SendToClient(const std::string& event, const Params& params) {
  if (!TelvorClient::Report(event, params)) {
    Logger::Instance().Log("usage event {} could not be packed, it is not sent", event);
  }
}

}  // namespace

void StartReporter(ReporterHost host) {
  const TelvorConfig config = BuildTelvorConfig();
  const TelvorParams common = BuildCommonParams(host);
  TelvorVolatileParams volatiles = InitVolatileParams();
  TelvorClient::InitSDK(config);
  TelvorClient::set_common_params(common);
  TelvorClient::set_volatile_params(std::move(volatiles));
  static std::once_flag startup;
  std::call_once(startup, [] {
    {
      std::lock_guard lock(Early().mutex);
      ++Early().running;
    }
    StartStartupThread();
  });
  Early().started.store(true);
}

void Report(const std::string& event, Params params) {
  EarlyReports& early = Early();
  if (early.ready.load() || !early.started.load()) {
    SendToClient(event, params);
    return;
  }
  {
    std::lock_guard lock(early.mutex);
    ++early.running;
  }
  // The client never blocks its caller: without a thread of its own the event goes from here.
  const bool started = platform::StartDetachedThread([&early, event, params] {
    SendToClient(event, params);
    early.ready.store(true);
    ThreadDone(early);
  });
  if (!started) {
    SendToClient(event, params);
    early.ready.store(true);
    ThreadDone(early);
  }
}

bool WaitEarlyReports(std::chrono::milliseconds limit) {
  EarlyReports& early = Early();
  std::unique_lock lock(early.mutex);
  early.stopping = true;
  early.idle.notify_all();
  return early.idle.wait_for(lock, limit, [&early] { return early.running == 0; });
}

bool EarlyReportsRunning() {
  EarlyReports& early = Early();
  std::lock_guard lock(early.mutex);
  return early.running != 0;
}

}  // namespace report
