// The installer's usage-event builders that start-up and the front ends call: each fills a
// text-to-text map, adds the installer parameters and hands it to report::Report. Any thread.
//
// The reporting side knows nothing of the installer's configuration: start-up hands it the
// installer parameters once (SetInstallerParams), with a way to ask for the experiment id,
// which arrives while the installer runs; what an event says about the run (the error record,
// the component at work, the duration) its caller passes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/env/error_record.h"
#include "common/utils/ticks.h"
#include "report/reporter.h"

namespace report {

// What every event says about this installer.
struct InstallerParams {
  std::string app_id;
  int app_type = 0;
  uint32_t channel_id = 0;
  int build_id = 0;
  std::string version;      // the installer's own version
  std::string from_source;  // the install description as it is reported
  bool new_install = true;  // the product was not installed when the installer started
  // Asked at every event; none reports the empty text.
  std::function<std::string()> experiment_id;
};

// Replaces the installer parameters. Start-up calls it once, after the configuration was read
// and before the first event; until then the defaults above are reported.
void SetInstallerParams(InstallerParams params);

// "appid", "apptype", "channel_id", "build_id" (the last three as unsigned 32-bit decimals),
// "installer_version", "from_source", "new_install" ("1"/"0"), "exp_id" (existing keys are
// replaced).
void AddCommonParams(Params& params);

// "dt_error" on the "installing_card" of "popup_install": the component at work, the error
// record, the duration in milliseconds and the installer parameters.
void ReportInstallError(const ErrorRecord& error, const std::string& current_component,
                        Ticks install_duration, Params params);

// "installer_update" with "update_step" and "result" ("1"/"0").
void ReportInstallerUpdate(int32_t step, bool result);

// --- The window's cards. Every exposure and click carries "page_id" "popup_install",
// "card_id" and "element_id", plus the installer parameters. An exposure is "dt_imp" at its
// start and "dt_imp_end" at its end; a click is "dt_clck". Each element is an event of its own.

inline constexpr char kInstallStartCard[] = "install_start_card";
inline constexpr char kCustomInstallCard[] = "custom_install_card";
inline constexpr char kInstallingCard[] = "installing_card";
inline constexpr char kInstallCompleteCard[] = "install_complete_card";
inline constexpr char kQuitInstallCard[] = "quit_install_card";

// The three custom options as they stand (their exposures say "enable" or "disable").
struct CustomOptions {
  bool start_menu_link = true;
  bool desktop_link = true;
  bool auto_start = true;
};

// {"setup": "enable"} or {"setup": "disable"}: how an option stands.
Params SetupParam(bool enabled);

void ReportExposure(bool start, std::string_view card, std::string_view element, Params params);
// With "source_card_id" and "error_code" (signed decimal).
void ReportExposureWithSource(bool start, std::string_view card, std::string_view element,
                              std::string_view source_card, int32_t error_code, Params params);
// With "legacy" ("1"/"0").
void ReportExposureLegacy(bool start, std::string_view card, std::string_view element,
                          bool legacy, Params params);

void ReportClick(std::string_view card, std::string_view element, Params params = {});
void ReportClickLegacy(std::string_view card, std::string_view element, bool legacy,
                       Params params = {});
void ReportClickWithSource(std::string_view card, std::string_view element,
                           std::string_view source_card, Params params = {});
// With "error_code", "duration_time" (milliseconds) and "source_card_id".
void ReportClickWithError(std::string_view card, std::string_view element,
                          std::string_view source_card, int32_t error_code,
                          Ticks install_duration, Params params = {});

// "close_btn" and "mini_btn" of `card`, each with "legacy"; `params` go into both.
void ReportCardButtons(bool start, std::string_view card, bool legacy, Params params = {});
// "install_btn", "authorize_option" (with "setup" after `agreement_selected`), "terms_label",
// "expand_btn".
void ReportInstallStartCard(bool start, bool agreement_selected);
// The three options, each with its "setup".
void ReportCustomInstallCard(bool start, const CustomOptions& options);
// The installing card's buttons, legacy "0".
void ReportInstallingCard(bool start);
// The complete card's buttons, then "complete_btn", all with "legacy"; in a run that installed
// the product (the installer parameters' new_install) each carries "duration_time".
void ReportInstallCompleteCard(bool start, bool legacy, Ticks install_duration);
// "close_btn", "confirm_btn", "cancel_btn" of the quit box, with the card it was asked from and
// the run's error code.
void ReportQuitInstallCard(bool start, std::string_view source_card, int32_t error_code);

}  // namespace report
