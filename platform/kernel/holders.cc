/*
 * Looks up the handle's kernel object in the handle table and asks it. Unknown handles give false,
 * and a lookup never waits.
 */
#include "platform/kernel/holders.h"

#include "platform/kernel/handle_table.h"

namespace platform {

bool HeldByAnotherProcess(HANDLE object) {
  const std::shared_ptr<kernel_detail::KernelObject> held = kernel_detail::LookupHandle(object);
  return held && held->HeldElsewhere();
}

bool KeepForNextHolder(HANDLE object) {
  const std::shared_ptr<kernel_detail::KernelObject> held = kernel_detail::LookupHandle(object);
  return held && held->KeepForNextHolder();
}

}  // namespace platform
