// The single-instance rule: the named mutex "Global\MirolanInstaller.exe". The first instance
// creates it owned and holds it until the process ends (the platform layer drops it when the
// process dies in any way, so a crashed installer never blocks the next start).
// Main thread, once per process.
#pragma once

namespace mirolan {

enum class InstanceCheck {
  kAlone,        // this process now holds the mutex
  kAnotherRuns,  // the mutex could be opened, opening failed for any reason but "not found" or
                 // "no room", or creating it found it existing
  kNoRoom,       // the mutex could be neither opened nor made for want of room (too many open
                 // files, no memory): whether another instance runs cannot be told
};

InstanceCheck CheckSingleInstance();

}  // namespace mirolan
