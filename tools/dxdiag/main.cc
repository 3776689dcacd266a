// dxdiag: writes a text report of the machine's display devices in the layout of the Windows
// diagnostic tool's "/t" report, from the PCI display devices in /sys (class 0x03xxxx):
//   dxdiag /t REPORT_PATH
// Each device gives "Card name:", "Manufacturer:", "Driver Version:" and "Driver Date/Size:"
// lines under "Display Devices", followed by a "Sound Devices" section. The report is written
// to a temporary file beside REPORT_PATH and renamed over it. Exit 0 on success, 1 otherwise
// (a report that cannot be written says why on the standard error stream).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "common/env/build_version.h"
#include "tools/dxdiag/report.h"

int main(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  if (argc == 2 && (first == "--help" || first == "/?")) {
    std::printf("usage: dxdiag /t REPORT_PATH\n       dxdiag --version\n");
    return 0;
  }
  if (argc == 2 && first == "--version") {
    PrintVersionLine(std::cout, "dxdiag");
    return 0;
  }
  if (argc != 3 || (first != "/t" && first != "/T")) {
    std::fprintf(stderr, "usage: dxdiag /t REPORT_PATH\n");
    return 1;
  }
  const std::string text = dxdiag::ReportText(dxdiag::ListDisplayDevices("/sys/bus/pci/devices"));
  const std::filesystem::path report = argv[2];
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
