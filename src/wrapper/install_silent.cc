#include "src/wrapper/install_silent.h"

#include "common/utils/registry.h"
#include "report/installer_events.h"
#include "src/global_config/global_config.h"
#include "src/tool/launch_market.h"

namespace {

void ReportCommonAction(const char* state) {
  report::Params params{{"state", state}};
  report::AddCommonParams(params);
  report::Report("common_action", std::move(params));
}

void CreateCompletionMarker() {
  utils::ScopedHKey key;
  platform::RegCreateKeyExW(platform::HKEY_LOCAL_MACHINE, kSilentCompletionMarkerKey, 0,
                            platform::REG_OPTION_NON_VOLATILE,
                            platform::KEY_READ | platform::KEY_WRITE, key.receive(), nullptr);
}

}  // namespace

InstallSilent::~InstallSilent() { StopControl(); }

int InstallSilent::Exec() {
  GlobalConfig& config = GlobalConfig::Instance();
  ReportCommonAction("start");
  config.run_state().ui_state_.store(0);
  if (config.IsAlreadyInstalled()) {
    NotifyMessage complete;
    complete.state = "complete";
    OnNotify(complete);
    return 0;
  }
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
  GlobalConfig& config = GlobalConfig::Instance();
  CreateCompletionMarker();
  config.run_state().ui_state_.store(3);
  ReportCommonAction("complete");
  if (config.source_trace_ == "RezozAde") {
    // That caller takes the store over itself; the installation is not cancelled.
    DirectlyLaunchMarket(config);
    return;
  }
  if (!config.client_pseudo_protocol_.empty()) {
    LaunchMarketByProtocols({config.client_pseudo_protocol_});
  } else if (!config.app_id_.empty()) {
    NotifyMarketLaunch(config);
  } else {
    DirectlyLaunchMarket(config);
  }
  Cancel();
}

void InstallSilent::OnError() {
  const RunState& run = GlobalConfig::Instance().run_state();
  report::ReportInstallError(run.error_record(), run.current_component(),
                             run.install_duration_.load(), {});
  Cancel();
}
