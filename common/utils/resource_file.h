// Writing a module resource out to a file (the archive library "CUSTOM" 103 becomes a file
// that is then loaded). Any thread; no state between calls; never logs.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/resources/resources.h"

namespace utils {

// Writes resource (`type`, `name`) of `module` to `file_path`, replacing any file there and
// creating missing parent folders. Returns 0 or a Win32 error number.
//   - 0 and nothing done when `module` or `name` is null, or `file_path` or `type` is empty;
//   - 0 and no file when the resource is missing or empty: callers notice the missing file;
//   - otherwise the data is written to a new file beside the target, which then replaces the
//     target in one rename: a process that has the old file mapped (a loaded library) keeps
//     its intact copy, and nobody ever sees a half-written target. On failure the target is
//     left as it was and the error of the failing step is returned.
uint32_t ExtractResourceToFile(platform::HMODULE module, const platform::ResourceName& name,
                               std::wstring_view file_path, const platform::ResourceName& type);

}  // namespace utils
