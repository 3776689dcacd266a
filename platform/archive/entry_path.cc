/*
 * Splits an archive entry path on '/' or '\' into UTF-8 components, refusing empty and absolute
 * paths, drive letters, embedded NULs and any ".." part.
 */
#include "platform/archive/entry_path.h"

#include "platform/base/wide.h"

namespace platform::archive {
namespace {

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

bool HasDrive(std::wstring_view path) {
  return path.size() >= 2 && path[1] == L':' &&
         ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
}

}  // namespace

std::optional<std::vector<std::string>> SafeEntryComponents(std::wstring_view path) {
  if (path.empty() || IsSeparator(path.front()) || HasDrive(path)) return std::nullopt;
  if (path.find(L'\0') != std::wstring_view::npos) return std::nullopt;
  std::vector<std::string> components;
  size_t start = 0;
  // The '<=' also visits the part after a trailing separator; empty and "." parts are dropped, so
  // "a/./b/" gives {"a","b"}, and "." alone, left with no component, is refused.
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    const std::wstring_view part = path.substr(start, end - start);
    if (part == L"..") return std::nullopt;
    if (!part.empty() && part != L".") components.push_back(platform::WideToUtf8(part));
    start = end + 1;
  }
  if (components.empty()) return std::nullopt;
  return components;
}

}  // namespace platform::archive
