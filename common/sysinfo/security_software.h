// Which of five well-known security products are installed, as one number: the sum of their
// weights (powers of ten, so each product reads as one decimal digit). Measured from the
// security center's product list (platform/security_center) only in the store's process and
// kept as the REG_QWORD "SecuritySoftwareType" under the product key in HKLM; every process
// reads that value. Needs ProductEnv initialised. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Product-name key -> weight.
const std::unordered_map<std::wstring, int>& SecuritySoftwareWeights();

// Whether `text` contains `part`, ASCII letter case ignored.
bool ContainsNoCase(const std::wstring& text, const wchar_t* part);

// The non-empty display names of the installed antivirus products.
std::vector<std::wstring> QueryAntiVirusProducts();

namespace sysinfo {
// The sum over the names: for each name, the first key (in the order "瑞星", "金山",
// "机盾助手", "360", "火绒") it contains, exact and case-sensitive, adds its weight unless that
// weight was counted already.
int SecuritySoftwareSum(const std::vector<std::wstring>& names);
}  // namespace sysinfo

// Measures now and writes "SecuritySoftwareType" (also 0). A failed write is ignored.
void DetectSecuritySoftware();

// The body of the store process's background measurement.
void SecuritySoftwareThreadProc();

// The stored value (its low 32 bits), 0 when none is stored yet. The first value read is kept
// for the rest of the process. In the store's process the first call also starts one
// background measurement per process; its thread is owned by the process-wide state and joined
// at exit.
int GetSecuritySoftwareType();
