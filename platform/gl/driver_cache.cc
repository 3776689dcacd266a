#include "platform/gl/driver_cache.h"

#include <cstdlib>

namespace platform {

void KeepDriverCachesIn(const std::filesystem::path& folder) {
  if (std::getenv("MESA_SHADER_CACHE_DIR") != nullptr ||
      std::getenv("MESA_SHADER_CACHE_DISABLE") != nullptr) {
    return;
  }
  ::setenv("MESA_SHADER_CACHE_DIR", folder.c_str(), 1);
}

}  // namespace platform
