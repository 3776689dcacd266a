// Whether other processes hold a named object, from the holder locks every holder keeps on it
// (shared_object.h). For a process that must not let an object go while it alone holds it
// (a pool of shared memory whose contents a reader has still to see).
#pragma once

#include "platform/kernel/kernel.h"

namespace platform {

// True when a live process other than this one holds the named object of `object` (a handle
// or a view through it). False for an unnamed object, an unknown handle, or when this process
// is the only holder. Never waits.
bool HeldByAnotherProcess(HANDLE object);

// Leaves the named object of `object` (a file mapping) in place when its last holder lets go,
// contents and all, for the next process that opens or creates its name; that process takes it
// over and the mark goes. Until then it is an unheld object of the root, which
// RemoveUnheldObjects removes (root_objects.h). False for an unnamed object or unknown handle.
bool KeepForNextHolder(HANDLE object);

}  // namespace platform
