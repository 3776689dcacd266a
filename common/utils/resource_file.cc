/*
 * Copies one resource of a loaded module to a file. The inputs are checked first and the target's
 * parent folder is made; then the resource is found, sized, loaded and locked, and its bytes go to
 * ReplaceFileContents. That function's errno-style result is turned into the Win32 number the
 * header promises.
 */
#include "common/utils/resource_file.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/base/file_contents.h"
#include "platform/base/wide.h"
#include "platform/base/win32_error.h"

namespace utils {
namespace {

namespace fs = std::filesystem;

bool IsEmpty(const platform::ResourceName& name) {
  // A numeric id never counts as empty; only a null name or a text name with no characters does.
  return name.IsNull() || (!name.IsId() && name.Text().empty());
}

void EnsureParentFolder(const fs::path& file) {
  const fs::path parent = file.parent_path();
  if (parent.empty()) return;
  std::error_code ec;
  // A failed check or create is ignored here. ReplaceFileContents then fails to write into the
  // missing folder, and its error is returned.
  if (!fs::exists(parent, ec) || ec) fs::create_directories(parent, ec);  // failure shows at open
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
  // A loaded resource that cannot be locked is reported as ERROR_INVALID_HANDLE.
  if (data == nullptr) return platform::ERROR_INVALID_HANDLE;
  const std::string_view bytes(static_cast<const char*>(data), size);
  // 0644 gives the new file owner read and write and everyone else read.
  return platform::Win32ErrorFromErrno(platform::ReplaceFileContents(target, bytes, 0644));
}

}  // namespace utils
