#include "src/boot/single_instance.h"

#include <fmt/core.h>

#include "platform/base/win32_error.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/scoped_handle.h"
#include "src/boot/boot.h"

namespace mirolan {
namespace {

// A limit of this process (descriptors, memory) refused the mutex, not another instance.
bool NoRoom(uint32_t error) {
  return error == platform::ERROR_TOO_MANY_OPEN_FILES ||
         error == platform::ERROR_NOT_ENOUGH_MEMORY || error == platform::ERROR_OUTOFMEMORY;
}

}  // namespace

InstanceCheck CheckSingleInstance() {
  const std::string name = fmt::format("Global\\{}", kInstallerExecutable);
  if (platform::ScopedHandle opened{platform::OpenMutexA(name)}) return InstanceCheck::kAnotherRuns;
  const uint32_t open_error = platform::GetLastError();
  if (NoRoom(open_error)) return InstanceCheck::kNoRoom;
  if (open_error != platform::ERROR_FILE_NOT_FOUND) return InstanceCheck::kAnotherRuns;

  platform::ScopedHandle created(platform::CreateMutexA(true, name));
  const uint32_t create_error = platform::GetLastError();
  if (create_error == platform::ERROR_ALREADY_EXISTS) return InstanceCheck::kAnotherRuns;
  if (!created && NoRoom(create_error)) return InstanceCheck::kNoRoom;
  // Held, and owned by the main thread, until the process ends: never closed.
  created.release();
  return InstanceCheck::kAlone;
}

}  // namespace mirolan
