#include "common/log/log_folder.h"

#include <system_error>

std::filesystem::path LogFolder() {
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  return temp / "Zorvane" / "Mirolan";
}
