// Reading the installer's log in the boot tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace boot_test {

// The log's non-empty lines without their time prefix ("function: text"; banners as they
// are); none when the log is missing.
inline std::vector<std::string> LogLinesOf(const std::filesystem::path& log) {
  std::vector<std::string> lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("[", 0) == 0) {
      const size_t end = line.find("] ");
      if (end != std::string::npos) line = line.substr(end + 2);
    }
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace boot_test
