// The named objects of one machine root, seen from outside the processes that hold them: their
// files in /dev/shm, found by the root's part of their names (object_name.h).
//
// An object goes with its last holder. A holder that is killed leaves its object's file behind,
// unheld: the next process that meets the name clears it. Under a root that nothing uses again
// (a test's root, deleted with the test) nobody meets those names again, and the files would
// stay in memory until the machine restarts; whoever is done with such a root clears them with
// RemoveUnheldObjects.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// What the names of `root`'s object files in /dev/shm start with ("mirolan-k-<16 hex digits>-").
std::string ObjectFilePrefix(const std::filesystem::path& root);

// The names of the /dev/shm files of `root`'s objects, held or not, sorted.
std::vector<std::string> ObjectFilesOfRoot(const std::filesystem::path& root);

// Removes the files of `root`'s objects that no live process holds, and files that creators
// died before publishing. Files held, or being created, opened or closed right now, stay, and
// so do files of another user. Never waits. Returns the number removed.
size_t RemoveUnheldObjects(const std::filesystem::path& root);

// For a process about to end by a signal, which runs no exit handlers: what a normal exit does
// for the objects it still holds (the names of those it holds last are removed), then
// RemoveUnheldObjects of its machine root, for what holders it killed (its jobs) left behind.
// Handles stay usable; call it once nothing of this process will create objects any more.
void ReleaseObjectsBeforeSignalEnd();

}  // namespace platform
