// One component of the product as the back end lists it: the package to download and install.
#pragma once

#include <cstdint>
#include <string>

#include "common/env/component_type.h"

struct Component {
  uint64_t size = 0;  // package size in bytes
  ComponentType type = ComponentType::kOther;
  std::string name;  // names the package "<name>.7z" and its extraction folder
  std::string url;
  std::string md5;  // 32 hexadecimal characters, compared without regard to letter case
  std::string version;
};
