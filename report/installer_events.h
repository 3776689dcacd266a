// The installer's usage-event builders that start-up and the front ends call: each fills a
// text-to-text map, adds the installer parameters from GlobalConfig and hands it to
// report::Report. No state, no results; any thread.
#pragma once

#include <cstdint>

#include "report/reporter.h"

namespace report {

// "appid", "apptype", "channel_id", "build_id", "installer_version", "from_source",
// "new_install", "exp_id" from GlobalConfig (existing keys are replaced).
void AddCommonParams(Params& params);

// "dt_error": the error record, the current component, the duration and the installer
// parameters, on the "installing_card" of "popup_install".
void ReportInstallError(Params params);

// "installer_update" with "update_step" and "result" ("1"/"0").
void ReportInstallerUpdate(int32_t step, bool result);

}  // namespace report
