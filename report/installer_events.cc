#include "report/installer_events.h"

#include <string>

#include "src/global_config/global_config.h"

namespace report {
namespace {

std::string Unsigned32(int64_t value) { return std::to_string(static_cast<uint32_t>(value)); }

std::string DurationMilliseconds(const GlobalConfig& config) {
  return std::to_string(config.run_state().install_duration_.load().count() / 10'000);
}

}  // namespace

void AddCommonParams(Params& params) {
  GlobalConfig& config = GlobalConfig::Instance();
  params["appid"] = config.app_id_;
  params["apptype"] = Unsigned32(config.app_type_);
  params["channel_id"] = Unsigned32(config.channel_id_);
  params["build_id"] = Unsigned32(config.build_id_);
  params["installer_version"] = config.version_;
  params["from_source"] = config.install_source_stripped_;
  params["new_install"] = config.IsAlreadyInstalled() ? "0" : "1";
  params["exp_id"] = config.run_state().experiment_id();
}

void ReportInstallError(Params params) {
  GlobalConfig& config = GlobalConfig::Instance();
  const ErrorRecord error = config.run_state().error_record();
  params["page_id"] = "popup_install";
  params["card_id"] = "installing_card";
  params["current_component"] = config.run_state().current_component();
  params["error_code"] = std::to_string(error.error_code);
  for (size_t i = 0; i < error.detail_codes.size(); ++i) {
    params["detail_code_" + std::to_string(i)] = std::to_string(error.detail_codes[i]);
  }
  params["error_message"] = error.error_messages[0];
  params["error_message_1"] = error.error_messages[1];
  params["error_message_2"] = error.error_messages[2];
  params["duration_time"] = DurationMilliseconds(config);
  AddCommonParams(params);
  Report("dt_error", std::move(params));
}

void ReportInstallerUpdate(int32_t step, bool result) {
  Params params{{"update_step", std::to_string(step)}, {"result", result ? "1" : "0"}};
  AddCommonParams(params);
  Report("installer_update", std::move(params));
}

}  // namespace report
