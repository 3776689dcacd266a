// Folder creation and removal of the Windows utilities. No state, no retries, no logging;
// any thread.
#pragma once

#include <string_view>

namespace utils {

// True when anything (file, folder, link to an existing target) exists at `path`; otherwise
// the folder is made with all missing parents and the result says whether that worked.
bool EnsureDirectory(std::wstring_view path);

// Removes a file, a link or a whole folder tree, depth first. A link met anywhere (the path
// itself included) is removed as an entry of its own; its target is never entered or touched.
// A failed entry does not stop the others, but its folders then stay and the result is false.
// True only when `path` itself was removed, so a path that does not exist gives false.
// Throws std::filesystem::filesystem_error when a folder's entries cannot be listed; the
// caller catches it.
bool RemoveDirectoryTree(std::wstring_view path);

}  // namespace utils
