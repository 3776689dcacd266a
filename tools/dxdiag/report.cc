/*
 * Builds the text of a dxdiag-style report, with a System Information header naming the kernel
 * release, a four-line block per display device, then a Sound Devices header with nothing under
 * it, and hands the finished text to the platform's file-replacing writer.
 */
#include "tools/dxdiag/report.h"

#include "platform/base/file_contents.h"

namespace dxdiag {

std::string ReportText(const std::vector<DisplayDevice>& devices) {
  std::string text =
      "------------------\n"
      "System Information\n"
      "------------------\n"
      "Operating System: Linux " + platform::KernelRelease() + "\n"
      "\n"
      "---------------\n"
      "Display Devices\n"
      "---------------\n";
  // With no devices, the Display Devices header is followed directly by the Sound Devices header.
  for (const auto& d : devices) {
    text += "           Card name: " + d.card_name + "\n";
    text += "        Manufacturer: " + d.manufacturer + "\n";
    text += "      Driver Version: " + d.driver_version + "\n";
    text += "    Driver Date/Size: " + d.driver_date + " 12:00:00 AM, 0 bytes\n";
    text += "\n";
  }
  text +=
      "-------------\n"
      "Sound Devices\n"
      "-------------\n";
  return text;
}

int WriteReport(const std::filesystem::path& path, const std::string& text) {
  return platform::ReplaceFileContents(path, text, 0600);
}

}  // namespace dxdiag
