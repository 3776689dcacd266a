// The SDK settings and the parameter sets the reporter hands to the reporting client.
//
// Settings (environment, read at start-up):
//   MIROLAN_REPORT_APP_KEY   the reporting app key (16 upper-case letters and digits, also given
//                            to the device-id library); a value of another form is ignored.
// The debug switch is the HKLM product-key number "DEV_enable_telvor_debug" = 1 (REG_QWORD).
#pragma once

#include <string>

#include "report/reporter.h"
#include "telvor_sdk/report/telvor_client.h"

namespace report {

inline constexpr char kDefaultAppKey[] = "MIROLANINSTALL01";

// The app key setting, or its default.
std::string ReportAppKey();
// App key, uploader 1, debug switch, storage in the product's "db" folder, stop time-out 1000.
TelvorConfig BuildTelvorConfig();

// "dpi": x over y with 2 decimals, 0.00 without a screen; "resolution": "WxH".
std::string DpiText(const std::optional<ScreenFacts>& screen);
std::string ResolutionText(const std::optional<ScreenFacts>& screen);
// Installed memory in GiB: KiB >> 20 when known and not 0, else the total bytes rounded up.
std::string PhysicalMemoryText(std::optional<uint64_t> installed_kib, uint64_t total_bytes);
// The instruction-set sum: AVX 1, AVX2 10, AES-NI 100, MOVBE 1000.
int InstructionSetSum(bool avx, bool avx2, bool aes, bool movbe);

// The facts that do not change while the process runs (the machine id is handed to save_svid).
TelvorParams BuildCommonParams(const ReporterHost& host);
// The providers asked at every event.
TelvorVolatileParams InitVolatileParams();

}  // namespace report
