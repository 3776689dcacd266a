// The single-instance rule: the named mutex "Global\MirolanInstaller.exe". The first instance
// creates it owned and holds it until the process ends (the platform layer drops it when the
// process dies in any way, so a crashed installer never blocks the next start).
// Main thread, once per process.
#pragma once

namespace mirolan {

// True when another instance runs: the mutex could be opened, opening failed for any reason but
// "not found", or creating it found it existing. Otherwise this process now holds it.
bool AnotherInstanceRuns();

}  // namespace mirolan
