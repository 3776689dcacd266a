/*
 * Runs an installation with no window. Exec resets ui_state_ to 0, then either takes the
 * completion path at once or lets the engine run on this thread; the engine's notices come back
 * through OnNotify. Completion leaves the HKLM marker, sets ui_state_ to 3, reports and hands over
 * to the store. Failure reports the run state's error record, component and duration. Both then
 * cancel, except a completion whose source_trace_ is "RezozAde".
 */
#include "src/wrapper/install_silent.h"

#include "common/log/logger.h"
#include "common/utils/registry.h"
#include "common/utils/text.h"
#include "report/installer_events.h"

namespace mirolan {
namespace {

// One "common_action" event whose "state" is the given word, plus the parameters AddCommonParams
// adds.
void ReportCommonAction(const char* state) {
  report::Params params{{"state", state}};
  report::AddCommonParams(params);
  report::Report("common_action", std::move(params));
}

void CreateCompletionMarker() {
  utils::ScopedHKey key;
  // RegCreateKeyExW opens the key when it already exists, so a repeated completion also succeeds;
  // it is created empty, because only its presence counts.
  const platform::LSTATUS rc = platform::RegCreateKeyExW(
      platform::HKEY_LOCAL_MACHINE, kSilentCompletionMarkerKey, 0,
      platform::REG_OPTION_NON_VOLATILE, platform::KEY_READ | platform::KEY_WRITE, key.receive(),
      nullptr);
  // A failure is only logged, with the key path and status; the completion goes on without the
  // marker.
  if (rc != platform::ERROR_SUCCESS)
    Logger::Instance().Log("create registry key fail: {}, error {}",
                           utils::WideToUtf8(kSilentCompletionMarkerKey), rc);
}

}  // namespace

InstallSilent::~InstallSilent() { StopControl(); }

int InstallSilent::Exec() {
  ReportCommonAction("start");
  config_.run_state().ui_state_.store(0);
  // An installed product skips the engine: a made-up "complete" notice runs the same path a real
  // completion would.
  if (config_.IsAlreadyInstalled()) {
    NotifyMessage complete;
    complete.state = "complete";
    OnNotify(complete);
    return 0;
  }
  // InstallMain runs on this thread, so its "complete" or "error" notice is handled before Exec
  // returns.
  if (engine_) engine_->InstallMain();
  return 0;
}

void InstallSilent::OnNotify(const NotifyMessage& message) {
  if (message.state == "complete") {
    OnComplete();
  } else if (message.state == "error") {
    OnError();
  }
}

void InstallSilent::OnComplete() {
  CreateCompletionMarker();
  // 3 is the complete state.
  config_.run_state().ui_state_.store(3);
  ReportCommonAction("complete");
  HandOverToStore();
  // That caller takes the store over itself; the installation is not cancelled.
  if (config_.source_trace_ == "RezozAde") return;
  Cancel();
}

void InstallSilent::OnError() {
  // The error record, component and duration are read from the run state as the engine left them
  // at the failure.
  const RunState& run = config_.run_state();
  report::ReportInstallError(run.error_record(), run.current_component(),
                             run.install_duration_.load(), {});
  Cancel();
}

}  // namespace mirolan
