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

}  // namespace report
