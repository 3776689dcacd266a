#include "src/boot/single_instance.h"

#include <fmt/core.h>

#include "platform/base/win32_error.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/scoped_handle.h"
#include "src/boot/boot.h"

namespace mirolan {

bool AnotherInstanceRuns() {
  const std::string name = fmt::format("Global\\{}", kInstallerExecutable);
  if (platform::ScopedHandle opened{platform::OpenMutexA(name)}) return true;
  if (platform::GetLastError() != platform::ERROR_FILE_NOT_FOUND) return true;

  platform::ScopedHandle created(platform::CreateMutexA(true, name));
  if (platform::GetLastError() == platform::ERROR_ALREADY_EXISTS) return true;
  // Held, and owned by the main thread, until the process ends: never closed.
  created.release();
  return false;
}

}  // namespace mirolan
