#include "src/boot/single_instance.h"

#include <fmt/core.h>

#include "platform/base/win32_error.h"
#include "platform/kernel/kernel.h"
#include "src/boot/boot.h"

bool AnotherInstanceRuns() {
  const std::string name = fmt::format("Global\\{}", kInstallerExecutable);
  if (platform::HANDLE opened = platform::OpenMutexA(name)) {
    platform::CloseHandle(opened);
    return true;
  }
  if (platform::GetLastError() != platform::ERROR_FILE_NOT_FOUND) return true;

  platform::HANDLE created = platform::CreateMutexA(true, name);
  if (platform::GetLastError() == platform::ERROR_ALREADY_EXISTS) {
    if (created) platform::CloseHandle(created);
    return true;
  }
  // Held, and owned by the main thread, until the process ends: never closed.
  return false;
}
