#include <fstream>
#include <sstream>
#include <string>

#include "platform/cpu/cpu.h"

namespace platform {
namespace {

// True when the first "flags" line of /proc/cpuinfo lists `flag` as a whole word.
bool CpuinfoHasFlag(const std::string& flag) {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    std::istringstream words(line.substr(colon + 1));
    std::string word;
    while (words >> word) {
      if (word == flag) return true;
    }
    return false;
  }
  return false;
}

}  // namespace

bool IsProcessorFeaturePresent(uint32_t feature) {
  if (feature == PF_VIRT_FIRMWARE_ENABLED) return CpuinfoHasFlag("vmx") || CpuinfoHasFlag("svm");
  return false;
}

}  // namespace platform
