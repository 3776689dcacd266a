/*
 * Finds a machine root's object files by listing /dev/shm for names that start with the root's
 * hashed prefix, and hands each file to the shared-object layer, which removes it only when
 * unheld.
 */
#include "platform/kernel/root_objects.h"

#include <algorithm>
#include <system_error>

#include "platform/kernel/object_name.h"
#include "platform/kernel/shared_object.h"
#include "platform/machine/machine_root.h"

namespace platform {

std::string ObjectFilePrefix(const std::filesystem::path& root) {
  // RootNamePrefix gives a shared-memory name with a leading slash; directory entries have none.
  return kernel_detail::RootNamePrefix(MachineRootKey(root)).substr(1);  // without the "/"
}

std::vector<std::string> ObjectFilesOfRoot(const std::filesystem::path& root) {
  const std::string prefix = ObjectFilePrefix(root);
  std::vector<std::string> files;
  std::error_code ec;
  // A listing error ends the loop quietly, keeping the files found so far, or none when the folder
  // cannot be opened.
  for (std::filesystem::directory_iterator it(kernel_detail::kObjectFolder, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with(prefix)) files.push_back(std::move(name));
  }
  std::sort(files.begin(), files.end());
  return files;
}

size_t RemoveUnheldObjects(const std::filesystem::path& root) {
  size_t removed = 0;
  for (const std::string& file : ObjectFilesOfRoot(root)) {
    // Only files that RemoveIfUnheld reports as removed are counted.
    if (kernel_detail::RemoveIfUnheld(file)) ++removed;
  }
  return removed;
}

void ReleaseObjectsBeforeSignalEnd() {
  kernel_detail::RemoveNamesHeldLast();
  RemoveUnheldObjects(MachineRoot());
}

}  // namespace platform
