/*
 * Reads a root file without following links and reports a refused file once per process; every
 * other failure stays silent.
 */
#include "platform/machine/root_file.h"

#include <fmt/format.h>

#include "platform/base/file_contents.h"
#include "platform/base/line_once.h"
#include "platform/base/open_no_follow.h"

namespace platform {

std::optional<std::string> ReadRootFile(const std::filesystem::path& file) {
  int error = 0;
  std::optional<std::string> bytes = ReadFileNoFollow(file, &error);
  if (!bytes && IsNoFollowRefusal(error)) {
    WriteLineOnce(
        fmt::format("machine root: {} refused ({})", file.string(), NoFollowRefusalText(error)));
  }
  return bytes;
}

}  // namespace platform
