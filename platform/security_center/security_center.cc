/*
 * Returns the product names from the machine-root file, one per non-blank line in file order.
 * Reading it with ReadRootFile applies that helper's refusal rules, and a missing file gives an
 * empty list.
 */
#include "platform/security_center/security_center.h"

#include <string_view>

#include "platform/base/wide.h"
#include "platform/machine/machine_root.h"
#include "platform/machine/root_file.h"

namespace platform {

std::vector<std::wstring> ListAntiVirusProducts() {
  std::vector<std::wstring> names;
  const std::optional<std::string> text = ReadRootFile(MachineRoot() / "security_center.txt");
  std::string_view rest = text ? std::string_view(*text) : std::string_view();
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line with no newline is still taken.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // One CR is stripped, so CR LF and LF files give the same names.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    names.push_back(Utf8ToWide(line));
  }
  return names;
}

}  // namespace platform
