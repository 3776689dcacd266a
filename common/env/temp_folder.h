// The installer's own temporary folder: <temporary folder>\Zorvane\Mirolan, holding the log and
// the written-out resources ("install-resources" with the archive library). The temporary
// folder may be shared with other users (/tmp), and an elevated installer loads a library from
// here and cleans up below it, so both levels are made private (platform/base/private_folder.h):
// real folders of the installer's user, mode 0700. When "Zorvane" or "Mirolan" is a link, not a
// folder or another user's, a fresh private sibling of "Zorvane" is used instead and the result
// says which folder was refused and why. The temporary folder itself is made first when it is
// missing (a $TMPDIR naming a folder that does not exist; mode 0700 for each folder made), as
// %TEMP% always exists where the installer comes from. Made on every call; any thread.
#pragma once

#include <optional>

#include "platform/base/private_folder.h"

// nullopt when no private folder could be made (the temporary folder itself cannot be made or
// is unusable).
std::optional<platform::PrivateFolderChain> InstallerTempFolder();
