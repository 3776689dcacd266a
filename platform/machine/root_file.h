// Files that the user or tests put into the machine root beside the registry store
// ("drive_facts.json", "security_center.txt"). Anyone who may write into the root may plant
// something at their names, and the installer reads them, perhaps elevated: a link is not
// followed, and a FIFO (whose open would wait for a writer for ever), a folder or a device is
// no such file. No state beyond WriteLineOnce's (line_once.h); any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// All bytes of `file` (ReadFileNoFollow, file_contents.h); nullopt when it is missing or cannot
// be read. A link or anything but a regular file at its name is refused, named once per process
// on standard error ("machine root: FILE refused (CAUSE)"), and is nullopt as well.
std::optional<std::string> ReadRootFile(const std::filesystem::path& file);

}  // namespace platform
