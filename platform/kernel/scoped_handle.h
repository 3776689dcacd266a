// Owners of kernel handles and mapped views (platform/base/scoped_owner.h for the interface):
// ScopedHandle closes its handle with CloseHandle, ScopedView unmaps its view with
// UnmapViewOfFile. Closing an owned handle sets no last error, so the error of the call that
// made it (ERROR_ALREADY_EXISTS of a Create*) can still be read after the owner went.
//
//   platform::ScopedHandle mapping(platform::CreateFileMappingW(size, name));
//   if (!mapping) return false;
//   platform::ScopedView view(platform::MapViewOfFile(mapping.get()));
#pragma once

#include "platform/base/scoped_owner.h"
#include "platform/kernel/kernel.h"

namespace platform {

using ScopedHandle = ScopedOwner<HANDLE, CloseHandle>;
using ScopedView = ScopedOwner<void*, UnmapViewOfFile>;

}  // namespace platform
