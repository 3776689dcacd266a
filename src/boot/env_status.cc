/*
 * Runs ReportEnvStatus once on a thread of its own. StartEnvStatusReport starts the thread unless
 * one was already started, and the thread sets `done` under the mutex when the event is handed
 * over. WaitEnvStatusReport waits on that flag for at most a given limit, and JoinEnvStatusReport
 * ends the thread's life. All three share the one function-local EnvStatusThread.
 */
#include "src/boot/env_status.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/log/logger.h"
#include "common/sysinfo/system_facts.h"
#include "platform/base/thread_start.h"
#include "platform/cpu/cpu.h"
#include "report/reporter.h"
#include "src/boot/boot.h"

namespace mirolan {
namespace {

// The processor feature number of second-level address translation.
constexpr uint32_t kPfSecondLevelAddressTranslation = 20;

struct EnvStatusThread {
  std::thread thread;  // main thread only
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;  // guarded by mutex
};

EnvStatusThread& State() {
  static EnvStatusThread state;
  return state;
}

}  // namespace

void ReportEnvStatus(const std::string& source) {
  report::Params params;
  params["source"] = source;
  params["hyperv_state"] = std::to_string(GetHyperVState());
  params["vt_state"] =
      platform::IsProcessorFeaturePresent(platform::PF_VIRT_FIRMWARE_ENABLED) ? "1" : "0";
  params["vt_support"] = std::to_string(IsVtSupported());
  params["ept_state"] =
      platform::IsProcessorFeaturePresent(kPfSecondLevelAddressTranslation) ? "1" : "0";
  params["base_board_vendor"] = GetBaseBoardVendor();
  report::Report("env_status", std::move(params));
}

void StartEnvStatusReport(const std::string& source) {
  EnvStatusThread& state = State();
  if (state.thread.joinable()) return;
  std::string why;
  // `source` is captured by copy because the caller's string need not outlive the thread. `state`
  // is captured by reference because it is a static that lives to the process's end.
  const bool started = platform::StartThread(
      state.thread,
      [&state, source] {
        ReportEnvStatus(source);
        std::lock_guard lock(state.mutex);
        state.done = true;
        state.done_cv.notify_all();
      },
      &why);
  // Its probes may take seconds: the run goes on without the event rather than wait for them.
  if (!started) Logger::Instance().Log("env_status not sent: no thread could be started ({})", why);
}

void WaitEnvStatusReport(std::chrono::milliseconds limit) {
  EnvStatusThread& state = State();
  if (!state.thread.joinable()) return;
  std::unique_lock lock(state.mutex);
  // The predicate means a notify that came before the wait still counts. When no thread was ever
  // started, the function returns at once.
  state.done_cv.wait_for(lock, limit, [&state] { return state.done; });
}

void JoinEnvStatusReport() {
  EnvStatusThread& state = State();
  if (state.thread.joinable()) state.thread.join();
}

}  // namespace mirolan
