// Shut-down (see boot.h).
#include <fmt/core.h>

#include <chrono>
#include <string>

#include "common/ipc/ipc.h"
#include "common/log/logger.h"
#include "platform/base/limits_met.h"
#include "platform/base/wide.h"
#include "platform/com/com.h"
#include "platform/registry/registry.h"
#include "src/boot/boot.h"
#include "src/boot/boot_state.h"
#include "src/boot/env_status.h"
#include "src/boot/exit_code_text.h"
#include "src/boot/firewall_rule.h"
#include "report/reporter.h"
#include "telvor_sdk/report/telvor_log.h"
#include "telvor_sdk/report/transport_mgr.h"

namespace mirolan {
namespace {

constexpr std::chrono::milliseconds kReceiverStopWait{4000};

void StopIpc() {
  ipc::IpcManager& manager = ipc::IpcManager::Instance();
  // Sets the flag and ends the receive task's wait at once.
  manager.Stop();
  // No receiver when start-up left before making one (self-update).
  if (manager.receiver_ && manager.receiver_->future().valid()) {
    manager.receiver_->future().wait_for(kReceiverStopWait);
  }
  manager.ResetReceiver(nullptr);
  // No message starts a handler once stopped; those already started finish here.
  manager.msg_handler_->JoinHandlers();
  manager.query_responser_->JoinResponders();
}

}  // namespace

void Uninitialize(RunState& run) {
  StopIpc();
  platform::CoUninitialize();
  if (!RemoveInstallerFirewallRule(Boot().own_program, Boot().refused)) {
    run.NoteLeftBehind(
        fmt::format("the firewall rule \"{}\"", platform::WideToUtf8(kFirewallRuleName)));
  }
  // The environment event should reach the reporting client before its transport stops.
  WaitEnvStatusReport(kEnvStatusStopWait);
  report::WaitEarlyReports(report::kEarlyReportStopWait);
  if (const std::string limit = platform::LimitMetWords(); !limit.empty()) {
    Logger::Instance().Log("the run met a limit: {}", limit);
  }
  Boot().left_behind = LeftBehindWords(run.left_behind(), platform::RegGaveUpOnLock());
  if (!Boot().left_behind.empty()) {
    Logger::Instance().Log("the shut-down was partial: {}", Boot().left_behind);
  }
  TransportMgr::GetInstance().Stop();
  Telvor::StopProcessLog();
  Logger::Instance().Close();
}

}  // namespace mirolan
