// Folders reached without following a link, for files shared with the desktop user's own
// programs (the store's and the reporting queue's databases). Such folders cannot be made
// private to the installer (private_folder.h) since the user's programs write there too, but a
// link planted at one of their names would still make an elevated run create or open files at
// the link's target. Here every folder is opened by a descriptor relative to the one above it,
// without following a link, so the folder checked is the folder made or used. No state; any
// thread.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "platform/base/private_folder.h"

namespace platform {

// Makes each component of `relative` (relative, without ".." or ".") below `base` a folder,
// created with `mode` (minus the umask) when missing; an existing folder keeps its owner and
// permissions. A link (dangling or not) or anything but a folder at a component is refused,
// and nothing is made below it; `refused`, when given, then gets the refused path. `base` is
// trusted as it is. kFailed (errno set) when a folder cannot be made or opened.
FolderRefusal MakeFolderChainNoFollow(const std::filesystem::path& base,
                                      const std::filesystem::path& relative, mode_t mode,
                                      std::filesystem::path* refused = nullptr);

}  // namespace platform
