#include "common/env/temp_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/machine/known_folders.h"

namespace {

// %TEMP% always exists on a Windows machine; a $TMPDIR naming a missing folder is made, each
// folder made here private to its user. False when it cannot be made.
bool MakeTempFolder(const std::filesystem::path& temp) {
  std::error_code ec;
  if (std::filesystem::is_directory(temp, ec)) return true;
  std::filesystem::path made;
  for (const std::filesystem::path& part : temp) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return std::filesystem::is_directory(temp, ec);
}

}  // namespace

std::optional<platform::PrivateFolderChain> InstallerTempFolder() {
  std::optional<std::filesystem::path> temp = platform::TempFolder();
  if (temp) {
    // A $TMPDIR that cannot be made is not swapped for another folder behind the user's back.
    if (!MakeTempFolder(*temp)) return std::nullopt;
  } else {
    std::error_code ec;
    temp = std::filesystem::temp_directory_path(ec);
    if (ec) temp = "/tmp";
  }
  // The fixed words, not the product name: the temporary layout is shared by the product family.
  return platform::MakePrivateFolderChain(*temp, std::filesystem::path("Zorvane") / "Mirolan",
                                          0700);
}
