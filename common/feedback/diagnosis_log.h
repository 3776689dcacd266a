// "diagnosis.log", the machine summary at the head of a diagnosis package: processor, system
// version, display adapters, the product's versions, machine id and channel. Internal to the
// diagnosis package (diagnosis.h).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace diagnosis {

struct DiagnosisFacts {
  std::string cpu_brand;
  std::string system_version;
  std::vector<std::string> gpus;  // distinct adapter names, sorted
  std::string main_version;
  std::string mirolan_version;  // the store application's
  std::string image_version;
  std::string kvex_version;  // the engine's
  std::string machine_id;
  int channel_id = 0;
};

// The facts of this machine and product (the processor, the display-device list, ProductEnv,
// the machine identifier).
DiagnosisFacts MachineDiagnosisFacts();

// The file's text, every line ended by CR LF:
//   CPU: <brand> / windows version: <version> / GPU: / one line per adapter /
//   MainVersion: / MirolanVersion: / ImageVersion: / KvexVersion: / GUID: / ChannelId:
std::string DiagnosisLogText(const DiagnosisFacts& facts);

// Writes the text to `path` (created or truncated, no link followed); false on failure.
bool WriteDiagnosisLog(const std::filesystem::path& path, const DiagnosisFacts& facts);

}  // namespace diagnosis
