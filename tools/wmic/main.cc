// wmic: answers the two management queries the installer asks, from this machine's own facts,
// in the console format of the Windows tool (a header line, a value line and a blank line,
// columns padded with blanks, lines ended by CR CR LF):
//   wmic path Win32_ComputerSystem get HypervisorPresent   (CPUID leaf 1, ECX bit 31)
//   wmic BaseBoard get Manufacturer                        (/sys/class/dmi/id/board_vendor)
// Words are matched without regard to letter case. Anything else is an invalid query (exit 1);
// an option other than --help and --version is a bad command line (exit 2, named).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/env/build_version.h"
#include "platform/base/ascii.h"
#include "platform/cpu/cpu.h"
#include "tools/options/tool_options.h"

namespace {

bool Matches(const std::vector<std::string>& args, const std::vector<std::string>& words) {
  if (args.size() != words.size()) return false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (!platform::EqualsNoCase(args[i], words[i])) return false;
  }
  return true;
}

void PrintTable(const std::string& header, const std::string& value) {
  const size_t width = std::max(header.size(), value.size()) + 2;
  const auto padded = [width](const std::string& s) { return s + std::string(width - s.size(), ' '); };
  std::printf("%s\r\r\n%s\r\r\n\r\r\n", padded(header).c_str(), padded(value).c_str());
}

std::string BoardVendor() {
  std::ifstream in("/sys/class/dmi/id/board_vendor");
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\n')) line.pop_back();
  return line;
}

void Usage() {
  std::printf(
      "usage: wmic path Win32_ComputerSystem get HypervisorPresent\n"
      "       wmic BaseBoard get Manufacturer\n"
      "       wmic --version\n"
      "Exit 0 answered, 1 a query it does not answer, 2 an unknown option (named).\n");
}

}  // namespace

int main(int argc, char** argv) {
  // The tool's own options; the query words are Windows words, never "-" ones.
  const std::vector<tool_options::Option> known = {tool_options::Option::Flag({"--help"}),
                                                   tool_options::Option::Flag({"--version"})};
  std::string error;
  const std::optional<tool_options::Parsed> parsed =
      tool_options::Parse(std::vector<std::string>(argv + 1, argv + argc), known, error);
  if (!parsed) return tool_options::UsageError(std::cerr, "wmic", error);
  const std::vector<std::string>& args = parsed->operands;
  if (parsed->Has("--help") || (args.size() == 1 && args[0] == "/?")) {
    Usage();
    return 0;
  }
  if (parsed->Has("--version")) {
    PrintVersionLine(std::cout, "wmic");
    return 0;
  }
  if (Matches(args, {"path", "Win32_ComputerSystem", "get", "HypervisorPresent"})) {
    const bool present = (platform::Cpuid(1).ecx >> 31) & 1;
    PrintTable("HypervisorPresent", present ? "TRUE" : "FALSE");
    return 0;
  }
  if (Matches(args, {"BaseBoard", "get", "Manufacturer"})) {
    PrintTable("Manufacturer", BoardVendor());
    return 0;
  }
  std::printf("ERROR:\r\r\nDescription = Invalid query\r\r\n");
  return 1;
}
