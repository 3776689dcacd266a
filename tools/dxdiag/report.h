// The pieces of the dxdiag helper, apart so tests can feed a sysfs tree they built.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/host/display_devices.h"

namespace dxdiag {

// The devices come from the platform's display-device list.
using platform::DisplayDevice;
using platform::ListDisplayDevices;

// The report text (LF line ends; readers on Windows read it in text mode).
std::string ReportText(const std::vector<DisplayDevice>& devices);

// Writes the text to a temporary file beside `path`, then renames it over `path`. Returns 0 or
// the errno of the step that failed (ENOENT: the folder of `path` does not exist).
int WriteReport(const std::filesystem::path& path, const std::string& text);

}  // namespace dxdiag
