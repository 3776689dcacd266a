// dxdiag: writes a text report of the machine's display devices in the layout of the Windows
// diagnostic tool's "/t" report, from the PCI display devices in /sys (class 0x03xxxx):
//   dxdiag /t REPORT_PATH
// Each device gives "Card name:", "Manufacturer:", "Driver Version:" and "Driver Date/Size:"
// lines under "Display Devices", followed by a "Sound Devices" section. The report is written
// to a temporary file beside REPORT_PATH and renamed over it. Exit 0 on success, 1 when the
// report cannot be written (the cause goes to the standard error stream), 2 for a bad command
// line (named, as every tool names it).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/env/build_version.h"
#include "tools/dxdiag/report.h"
#include "tools/options/tool_options.h"

int main(int argc, char** argv) {
  const std::vector<tool_options::Option> known = {tool_options::Option::Flag({"--help"}),
                                                   tool_options::Option::Flag({"--version"})};
  const auto usage_error = [](const std::string& what) {
    return tool_options::UsageError(std::cerr, "dxdiag", what);
  };
  std::string error;
  const std::optional<tool_options::Parsed> parsed =
      tool_options::Parse(std::vector<std::string>(argv + 1, argv + argc), known, error);
  if (!parsed) return usage_error(error);
  const std::vector<std::string>& words = parsed->operands;
  if (parsed->Has("--help") || (words.size() == 1 && words[0] == "/?")) {
    std::printf("usage: dxdiag /t REPORT_PATH\n       dxdiag --version\n"
                "Exit 0 written, 1 the report cannot be written (the cause is named), 2 a bad\n"
                "command line (named).\n");
    return 0;
  }
  if (parsed->Has("--version")) {
    PrintVersionLine(std::cout, "dxdiag");
    return 0;
  }
  if (words.empty()) return usage_error("no /t REPORT_PATH given");
  if (words[0] != "/t" && words[0] != "/T") return usage_error("unknown option '" + words[0] + "'");
  if (words.size() == 1) return usage_error("option /t needs a value");
  if (words.size() > 2) return usage_error("unexpected argument '" + words[2] + "'");
  const std::string text = dxdiag::ReportText(dxdiag::ListDisplayDevices("/sys/bus/pci/devices"));
  const std::filesystem::path report = words[1];
  if (const int error = dxdiag::WriteReport(report, text); error != 0) {
    std::error_code ec;
    const bool folder_missing =
        error == ENOENT && !std::filesystem::is_directory(report.parent_path().empty()
                                                              ? std::filesystem::path(".")
                                                              : report.parent_path(),
                                                          ec);
    std::cerr << "dxdiag: cannot write the report " << report.string() << ": "
              << (folder_missing ? "its folder does not exist" : std::strerror(error)) << "\n";
    return 1;
  }
  return 0;
}
