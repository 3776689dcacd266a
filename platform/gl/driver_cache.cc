/*
 * Sets the two environment variables, through SetOwnVariable, that keep the graphics driver's
 * on-disk shader caches off.
 */
#include "platform/gl/driver_cache.h"

#include "platform/base/own_environment.h"

namespace platform {

void KeepDriverCachesOff() {
  SetOwnVariable("MESA_SHADER_CACHE_DISABLE", "true");
  SetOwnVariable("__GL_SHADER_DISK_CACHE", "0");
}

}  // namespace platform
