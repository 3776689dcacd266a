#include "report/installer_events.h"

#include <mutex>
#include <string>
#include <utility>

namespace report {
namespace {

struct InstallerParamsSlot {
  std::mutex mutex;
  InstallerParams params;  // guarded by mutex
};

InstallerParamsSlot& Slot() {
  static InstallerParamsSlot slot;
  return slot;
}

InstallerParams CurrentParams() {
  InstallerParamsSlot& slot = Slot();
  std::lock_guard lock(slot.mutex);
  return slot.params;
}

std::string Unsigned32(int64_t value) { return std::to_string(static_cast<uint32_t>(value)); }

std::string DurationMilliseconds(Ticks duration) {
  return std::to_string(duration.count() / 10'000);
}

}  // namespace

void SetInstallerParams(InstallerParams params) {
  InstallerParamsSlot& slot = Slot();
  std::lock_guard lock(slot.mutex);
  slot.params = std::move(params);
}

void AddCommonParams(Params& params) {
  const InstallerParams installer = CurrentParams();
  params["appid"] = installer.app_id;
  params["apptype"] = Unsigned32(installer.app_type);
  params["channel_id"] = Unsigned32(installer.channel_id);
  params["build_id"] = Unsigned32(installer.build_id);
  params["installer_version"] = installer.version;
  params["from_source"] = installer.from_source;
  params["new_install"] = installer.new_install ? "1" : "0";
  params["exp_id"] = installer.experiment_id ? installer.experiment_id() : std::string();
}

void ReportInstallError(const ErrorRecord& error, const std::string& current_component,
                        Ticks install_duration, Params params) {
  params["page_id"] = "popup_install";
  params["card_id"] = "installing_card";
  params["current_component"] = current_component;
  params["error_code"] = std::to_string(error.error_code);
  for (size_t i = 0; i < error.detail_codes.size(); ++i) {
    params["detail_code_" + std::to_string(i)] = std::to_string(error.detail_codes[i]);
  }
  params["error_message"] = error.error_messages[0];
  params["error_message_1"] = error.error_messages[1];
  params["error_message_2"] = error.error_messages[2];
  params["duration_time"] = DurationMilliseconds(install_duration);
  AddCommonParams(params);
  Report("dt_error", std::move(params));
}

void ReportInstallerUpdate(int32_t step, bool result) {
  Params params{{"update_step", std::to_string(step)}, {"result", result ? "1" : "0"}};
  AddCommonParams(params);
  Report("installer_update", std::move(params));
}

}  // namespace report
