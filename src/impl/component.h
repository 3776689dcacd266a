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

// A component name comes from the back end and names one file and one folder inside the
// component folder: true only for one plain path component (not empty, not "." or "..", no
// separator of either kind, no NUL), so no name can lead elsewhere.
bool IsPlainComponentName(std::string_view name);

}  // namespace mirolan
