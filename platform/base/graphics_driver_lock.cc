/*
 * A function-local static, so the mutex exists from its first use on.
 */
#include "platform/base/graphics_driver_lock.h"

namespace platform {

std::mutex& GraphicsDriverLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace platform
