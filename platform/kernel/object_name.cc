#include "platform/kernel/object_name.h"

#include <string>

#include "platform/base/md5.h"
#include "platform/base/wide.h"
#include "platform/base/win32_error.h"
#include "platform/machine/desktop_user.h"
#include "platform/machine/machine_root.h"

namespace platform::kernel_detail {
namespace {

constexpr std::wstring_view kGlobalPrefix = L"Global\\";
constexpr std::wstring_view kLocalPrefix = L"Local\\";

}  // namespace

ObjectName ResolveObjectName(std::wstring_view name) {
  ObjectName out;
  if (name.empty()) return out;

  std::string space;
  if (name.starts_with(kGlobalPrefix)) {
    name.remove_prefix(kGlobalPrefix.size());
    space = "Global";
  } else {
    if (name.starts_with(kLocalPrefix)) name.remove_prefix(kLocalPrefix.size());
    space = "Local:" + std::to_string(CurrentDesktopUser().uid);
  }
  if (name.empty()) {
    out.error = ERROR_INVALID_NAME;
    return out;
  }
  // Windows has no folders below a namespace: "Global\a\b" names a path that does not exist.
  if (name.find(L'\\') != std::wstring_view::npos) {
    out.error = ERROR_PATH_NOT_FOUND;
    return out;
  }

  // Zero bytes separate the parts, so no two different triples hash the same text.
  const std::string root = MachineRootKey();
  std::string key = "mirolan-kernel-1";
  key.push_back('\0');
  key += root;
  key.push_back('\0');
  key += space;
  key.push_back('\0');
  key += WideToUtf8(name);
  out.shm_name = RootNamePrefix(root) + Md5::ToHexLower(Md5::Of(key.data(), key.size()));
  return out;
}

std::string RootNamePrefix(const std::string& root_key) {
  std::string key = "mirolan-kernel-root-1";
  key.push_back('\0');
  key += root_key;
  // 64 bits tell apart the roots of one machine; the full name still hashes the whole triple.
  return "/mirolan-k-" + Md5::ToHexLower(Md5::Of(key.data(), key.size())).substr(0, 16) + "-";
}

}  // namespace platform::kernel_detail
