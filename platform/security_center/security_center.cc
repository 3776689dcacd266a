#include "platform/security_center/security_center.h"

#include <fstream>

#include "platform/base/wide.h"
#include "platform/machine/machine_root.h"

namespace platform {

std::vector<std::wstring> ListAntiVirusProducts() {
  std::vector<std::wstring> names;
  std::ifstream in(MachineRoot() / "security_center.txt", std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    names.push_back(Utf8ToWide(line));
  }
  return names;
}

}  // namespace platform
