/*
 * Builds the installer popup's analytics events and passes each one to Report as a parameter map.
 * SetInstallerParams stores process-wide installer details. Every Report function adds a copy of
 * those details through AddCommonParams as its last step, so they replace any caller-supplied keys
 * of the same name. The variant helpers add their own keys (legacy, source_card_id, error_code)
 * and pass the map on to ReportExposure or ReportClick. Those add the page, card and element ids
 * and the common keys. Exposures send dt_imp when start is set, else dt_imp_end.
 */
#include "report/installer_events.h"

#include <mutex>
#include <string>
#include <utility>

namespace report {
namespace {

// One process-wide copy of the installer details; readers take a copy under the mutex, never a
// reference.
struct InstallerParamsSlot {
  std::mutex mutex;
  InstallerParams params;  // guarded by mutex
};

// A function-local static, so the slot is built on first use even when first uses race between
// threads.
InstallerParamsSlot& Slot() {
  static InstallerParamsSlot slot;
  return slot;
}

// Returns a snapshot by value, so the lock is released before callers format fields or call
// experiment_id.
InstallerParams CurrentParams() {
  InstallerParamsSlot& slot = Slot();
  std::lock_guard lock(slot.mutex);
  return slot.params;
}

// Wraps to 32 bits before printing, e.g. -1 gives "4294967295" and 4294967301 gives "5".
std::string Unsigned32(int64_t value) { return std::to_string(static_cast<uint32_t>(value)); }

// Divides the tick count by 10,000 with truncation, e.g. 25,004,999 ticks gives "2500".
std::string DurationMilliseconds(Ticks duration) {
  return std::to_string(duration.count() / 10'000);
}

void AddCardParams(Params& params, std::string_view card, std::string_view element) {
  params["page_id"] = "popup_install";
  params["card_id"] = std::string(card);
  params["element_id"] = std::string(element);
}

}  // namespace

Params SetupParam(bool enabled) { return {{"setup", enabled ? "enable" : "disable"}}; }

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
  // An empty experiment_id callback yields an empty exp_id instead of being called.
  params["exp_id"] = installer.experiment_id ? installer.experiment_id() : std::string();
}

void ReportInstallError(const ErrorRecord& error, const std::string& current_component,
                        Ticks install_duration, Params params) {
  params["page_id"] = "popup_install";
  params["card_id"] = kInstallingCard;
  params["current_component"] = current_component;
  params["error_code"] = std::to_string(error.error_code);
  // One key per detail code, numbered from zero: two codes give detail_code_0 and detail_code_1.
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

void ReportExposure(bool start, std::string_view card, std::string_view element, Params params) {
  AddCardParams(params, card, element);
  AddCommonParams(params);
  Report(start ? "dt_imp" : "dt_imp_end", std::move(params));
}

// The source card and error code go in first; ReportExposure then adds the card and common keys
// without touching them.
void ReportExposureWithSource(bool start, std::string_view card, std::string_view element,
                              std::string_view source_card, int32_t error_code, Params params) {
  params["source_card_id"] = std::string(source_card);
  params["error_code"] = std::to_string(error_code);
  ReportExposure(start, card, element, std::move(params));
}

void ReportExposureLegacy(bool start, std::string_view card, std::string_view element,
                          bool legacy, Params params) {
  params["legacy"] = legacy ? "1" : "0";
  ReportExposure(start, card, element, std::move(params));
}

void ReportClick(std::string_view card, std::string_view element, Params params) {
  AddCardParams(params, card, element);
  AddCommonParams(params);
  Report("dt_clck", std::move(params));
}

void ReportClickLegacy(std::string_view card, std::string_view element, bool legacy,
                       Params params) {
  params["legacy"] = legacy ? "1" : "0";
  ReportClick(card, element, std::move(params));
}

void ReportClickWithSource(std::string_view card, std::string_view element,
                           std::string_view source_card, Params params) {
  params["source_card_id"] = std::string(source_card);
  ReportClick(card, element, std::move(params));
}

// One dt_clck event carrying error_code, duration_time and source_card_id on top of the card and
// common keys.
void ReportClickWithError(std::string_view card, std::string_view element,
                          std::string_view source_card, int32_t error_code,
                          Ticks install_duration, Params params) {
  params["error_code"] = std::to_string(error_code);
  params["duration_time"] = DurationMilliseconds(install_duration);
  ReportClickWithSource(card, element, source_card, std::move(params));
}

void ReportCardButtons(bool start, std::string_view card, bool legacy, Params params) {
  for (const char* element : {"close_btn", "mini_btn"}) {
    // params is passed as an lvalue, so each button report gets its own copy: two events,
    // close_btn then mini_btn.
    ReportExposureLegacy(start, card, element, legacy, params);
  }
}

// Four events for the start card; only authorize_option carries the setup key, taken from
// agreement_selected.
void ReportInstallStartCard(bool start, bool agreement_selected) {
  ReportExposure(start, kInstallStartCard, "install_btn", {});
  ReportExposure(start, kInstallStartCard, "authorize_option", SetupParam(agreement_selected));
  ReportExposure(start, kInstallStartCard, "terms_label", {});
  ReportExposure(start, kInstallStartCard, "expand_btn", {});
}

void ReportCustomInstallCard(bool start, const CustomOptions& options) {
  ReportExposure(start, kCustomInstallCard, "start_menu_option",
                 SetupParam(options.start_menu_link));
  ReportExposure(start, kCustomInstallCard, "desktop_link_option",
                 SetupParam(options.desktop_link));
  ReportExposure(start, kCustomInstallCard, "auto_start_option", SetupParam(options.auto_start));
}

void ReportInstallingCard(bool start) { ReportCardButtons(start, kInstallingCard, false); }

void ReportInstallCompleteCard(bool start, bool legacy, Ticks install_duration) {
  Params params;
  // The duration is added only for a new install, as read from the stored installer details.
  if (CurrentParams().new_install) params["duration_time"] = DurationMilliseconds(install_duration);
  ReportCardButtons(start, kInstallCompleteCard, legacy, params);
  // Moved only in the last report, after ReportCardButtons has copied it, so all three events
  // carry the same keys.
  ReportExposureLegacy(start, kInstallCompleteCard, "complete_btn", legacy, std::move(params));
}

// Three events, each with the same source card and error code.
void ReportQuitInstallCard(bool start, std::string_view source_card, int32_t error_code) {
  for (const char* element : {"close_btn", "confirm_btn", "cancel_btn"}) {
    ReportExposureWithSource(start, kQuitInstallCard, element, source_card, error_code, {});
  }
}

}  // namespace report
