/*
 * Builds the log folder under the platform's temporary folder, falling back to the standard
 * library's, and then to /tmp.
 */
#include "common/log/log_folder.h"

#include <optional>
#include <system_error>

#include "platform/machine/known_folders.h"

std::filesystem::path LogFolder() {
  std::optional<std::filesystem::path> temp = platform::TempFolder();
  if (!temp) {
    std::error_code ec;
    temp = std::filesystem::temp_directory_path(ec);
    if (ec) temp = "/tmp";
  }
  return *temp / "Zorvane" / "Mirolan";
}
