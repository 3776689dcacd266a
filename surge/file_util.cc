/*
 * Path and file helpers built on stdio, POSIX descriptors and std::filesystem. Files are opened
 * through OpenFile, which hands the no-follow opening to the platform layer; CreateFixedSizeFile
 * uses it together with GetDirectory and CreateDirectories. Failures come back as -1, false,
 * nullptr or empty text, since filesystem calls use their error_code forms and the text
 * conversions catch exceptions.
 */
#include "surge/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "platform/base/ascii.h"
#include "platform/base/open_no_follow.h"
#include "platform/base/scoped_file.h"
#include "platform/base/wide.h"

namespace surge {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::string UnifySeparators(const std::string& path) {
  std::string out = path;
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace

int64_t GetFileSize(const std::string& path) {
  platform::ScopedFile file(OpenFile(path, "rb"));
  if (!file) return -1;
  if (fseeko(file.get(), 0, SEEK_END) != 0) return -1;
  // ftello gives the end offset, which is the size; it reports -1 itself when it fails.
  return static_cast<int64_t>(ftello(file.get()));
}

std::string GetDirectory(const std::string& path) {
  auto pos = path.find_last_of("/\\");
  if (pos == std::string::npos) return std::string();
  return path.substr(0, pos);
}

bool CreateDirectories(const std::string& path) {
  if (path.empty()) return true;
  std::string p = path;
  if (p.rfind("\\\\?\\UNC\\", 0) == 0) {
    // Dropping the 8 prefix characters turns "\\?\UNC\srv\share" into "\\srv\share", and dropping
    // 4 turns "\\?\C:\x" into "C:\x".
    p = "\\\\" + p.substr(8);
  } else if (p.rfind("\\\\?\\", 0) == 0) {
    p = p.substr(4);
  }
  std::string unified;
  unified.reserve(p.size());
  // Example: "//srv//a\b" becomes "//srv/a/b", because the second slash at index 1 is kept and the
  // later repeat is skipped.
  for (size_t i = 0; i < p.size(); ++i) {
    char c = IsSeparator(p[i]) ? '/' : p[i];
    // Collapse repeated separators, except a leading pair.
    if (c == '/' && !unified.empty() && unified.back() == '/' && i > 1) continue;
    unified.push_back(c);
  }
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(unified), ec);
  if (ec) return false;
  // The check confirms that a directory stands at the path once creation reported no error.
  return std::filesystem::is_directory(std::filesystem::path(unified), ec);
}

FILE* OpenFile(const std::string& path, const std::string& mode) {
  if (path.empty() || mode.empty()) return nullptr;
  // The download's files sit in folders other users may write to: a link planted at one of
  // their names must never be written through. Close-on-exec keeps them from the set-up
  // programs started later.
  return platform::FOpenNoFollow(path, mode.c_str());
}

bool CreateFixedSizeFile(const std::string& path, int64_t size) {
  if (size < 0) return false;
  std::string dir = GetDirectory(path);
  if (!dir.empty() && !CreateDirectories(dir)) return false;
  int fd = platform::OpenNoFollow(path, O_RDWR | O_CREAT, 0644);
  // ftruncate sets the length in one step, growing the file sparsely or cutting it; a failed close
  // also counts as failure.
  if (fd >= 0) {
    bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
    ok = (close(fd) == 0) && ok;
    if (ok) return true;
  }
  // Fallback: "wb+" empties the file, then one zero byte written at size - 1 extends it. For size
  // 100 it seeks to 99, writes, and the end offset must read 100.
  platform::ScopedFile file(OpenFile(path, "wb+"));
  if (!file) return false;
  // A zero size needs no byte written, since "wb+" has already emptied the file.
  if (size == 0) return fflush(file.get()) == 0;
  if (fseeko(file.get(), static_cast<off_t>(size - 1), SEEK_SET) != 0) return false;
  if (fputc(0, file.get()) == EOF || fflush(file.get()) != 0) return false;
  if (fseeko(file.get(), 0, SEEK_END) != 0) return false;
  return ftello(file.get()) == static_cast<off_t>(size);
}

bool ToFullPath(const std::string& path, std::string& full_path) {
  std::string unified = UnifySeparators(path);
  auto pos = unified.find_last_of('/');
  std::string name = (pos == std::string::npos) ? unified : unified.substr(pos + 1);
  if (name.empty()) return false;
  // Characters that are invalid in Windows file names are refused here on every platform.
  if (name.find_first_of("\"*/:<>?\\|") != std::string::npos) return false;
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(unified), ec);
  if (ec) return false;
  // lexically_normal removes "." and ".." segments without touching the disk, so links are not
  // resolved.
  full_path = absolute.lexically_normal().string();
  return true;
}

std::wstring Utf8ToWide(const std::string& text) {
  // A conversion failure gives empty text, so an empty result cannot be told apart from empty
  // input.
  try {
    return platform::Utf8ToWide(text);
  } catch (...) {
    return std::wstring();
  }
}

std::string WideToUtf8(const std::wstring& text) {
  try {
    return platform::WideToUtf8(text);
  } catch (...) {
    return std::string();
  }
}

bool EqualsNoCase(const std::string& a, const std::string& b) { return platform::EqualsNoCase(a, b); }

}  // namespace surge
