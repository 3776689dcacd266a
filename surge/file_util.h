// Small file utilities of the downloader. Paths are UTF-8 native paths; a backslash counts as a
// separator like the slash, so Windows-style paths given by callers keep their meaning.
// None of these throws.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace surge {

// Size of the file in bytes; -1 when it cannot be opened.
int64_t GetFileSize(const std::string& path);

// The text before the last separator; empty when there is none.
std::string GetDirectory(const std::string& path);

// Creates every missing directory of `path` (a "\\?\" or "\\?\UNC\" prefix is dropped,
// separators are unified and repeated ones collapsed). An empty path succeeds.
bool CreateDirectories(const std::string& path);

// fopen with close-on-exec that never follows a link at the file's own name and opens only
// regular files (platform/base/open_no_follow.h); nullptr when either text is empty or opening
// fails. The caller owns the handle.
FILE* OpenFile(const std::string& path, const std::string& mode);

// Creates the file (and its parent directories) or keeps an existing one, and sets its length
// to `size`, growing (sparse) or cutting it; a link or anything but a regular file at `path` is
// refused, never followed. False when any step fails.
bool CreateFixedSizeFile(const std::string& path, int64_t size);

// The absolute, normalised form of `path` with unified separators. False when the file name
// (after the last separator) is empty or holds one of " * / : < > ? \ |.
bool ToFullPath(const std::string& path, std::string& full_path);

// Whole-text conversions between UTF-8 and wide text (code points).
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);

// Equal length and equal bytes after ASCII upper case is turned to lower case.
bool EqualsNoCase(const std::string& a, const std::string& b);

}  // namespace surge
