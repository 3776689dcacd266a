#include "common/env/temp_folder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/machine/known_folders.h"

std::optional<platform::PrivateFolderChain> InstallerTempFolder() {
  std::optional<std::filesystem::path> temp = platform::TempFolder();
  // A $TMPDIR that cannot be made is not swapped for another folder behind the user's back.
  const char* tmpdir = std::getenv("TMPDIR");
  if (!temp && tmpdir != nullptr && *tmpdir != '\0') return std::nullopt;
  if (!temp) {
    std::error_code ec;
    temp = std::filesystem::temp_directory_path(ec);
    if (ec) temp = "/tmp";
  }
  // The fixed words, not the product name: the temporary layout is shared by the product family.
  return platform::MakePrivateFolderChain(*temp, std::filesystem::path("Zorvane") / "Mirolan",
                                          0700);
}
