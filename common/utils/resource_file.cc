#include "common/utils/resource_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/base/wide.h"
#include "platform/base/win32_error.h"

namespace utils {
namespace {

namespace fs = std::filesystem;

bool IsEmpty(const platform::ResourceName& name) {
  return name.IsNull() || (!name.IsId() && name.Text().empty());
}

void EnsureParentFolder(const fs::path& file) {
  const fs::path parent = file.parent_path();
  if (parent.empty()) return;
  std::error_code ec;
  if (!fs::exists(parent, ec) || ec) fs::create_directories(parent, ec);  // failure shows at open
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= size_t(n);
  }
  return true;
}

// Writes `data` to a fresh sibling of `target` and renames it over the target; 0 or the errno
// of the failing step. The sibling is removed on every failure path.
int ReplaceFile(const fs::path& target, const uint8_t* data, size_t size) {
  fs::path temp = target;
  temp.replace_filename("." + target.filename().string() + ".XXXXXX");
  std::string temp_name = temp.string();
  const int fd = mkostemp(temp_name.data(), O_CLOEXEC);
  if (fd < 0) return errno;

  int err = 0;
  if (fchmod(fd, 0644) != 0 || !WriteAll(fd, data, size)) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && rename(temp_name.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) unlink(temp_name.c_str());
  return err;
}

}  // namespace

uint32_t ExtractResourceToFile(platform::HMODULE module, const platform::ResourceName& name,
                               std::wstring_view file_path, const platform::ResourceName& type) {
  if (module == nullptr || name.IsNull() || file_path.empty() || IsEmpty(type)) return 0;

  const fs::path target = platform::PathFromWide(file_path);
  EnsureParentFolder(target);

  platform::HRSRC resource = platform::FindResourceW(module, name, type);
  const uint32_t size = platform::SizeofResource(module, resource);
  platform::HGLOBAL loaded = platform::LoadResource(module, resource);
  if (resource == nullptr || size == 0 || loaded == nullptr) return 0;

  const void* data = platform::LockResource(loaded);
  if (data == nullptr) return platform::ERROR_INVALID_HANDLE;
  return platform::Win32ErrorFromErrno(ReplaceFile(target, static_cast<const uint8_t*>(data), size));
}

}  // namespace utils
