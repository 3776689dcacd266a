// The security center's list of installed antivirus products (what "ROOT\SecurityCenter2"'s
// AntiVirusProduct class answers on Windows). This platform has no such registry of products,
// so the list is empty unless the machine root holds the file "security_center.txt": UTF-8,
// one product display name per line (CR LF or LF), in the order the products are reported.
// Blank lines are skipped. Read on every call as a machine-root file (root_file.h: a link or
// anything but a regular file is refused and named on standard error); no state; any thread.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The display names, in file order; empty when the file is missing or unreadable.
std::vector<std::wstring> ListAntiVirusProducts();

}  // namespace platform
