// One component of the product as the back end lists it: the package to download and install.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/env/component_type.h"

namespace mirolan {

struct Component {
  uint64_t size = 0;  // package size in bytes
  ComponentType type = ComponentType::kOther;
  std::string name;  // names the package "<name>.7z" and its extraction folder
  std::string url;
  std::string md5;  // 32 hexadecimal characters, compared without regard to letter case
  std::string version;
};

// A component name comes from the back end and names one folder and several files inside the
// component folder ("<name>.7z", "<name>.7z.surge", "<name>.7z.surgeindex"): true only for one
// plain path component (not empty, not "." or "..", no separator of either kind) that holds no
// control character (NUL, a line break forging log lines, C1 controls) and is short enough that
// each of those file names stays within the file system's 255 bytes (name at most 241 bytes),
// so no name can lead elsewhere or fail half-way through the flow.
bool IsPlainComponentName(std::string_view name);

}  // namespace mirolan
