// The archive layer: 7-Zip's own archive library, loaded from a file, extracts 7z archives into
// a folder and compresses a list of files into a 7z archive.
//
// Who uses it: the install engine extracts component packages (one Bit7zLibrary per attempt,
// loaded from the copy the installer wrote out), the diagnosis package compresses log files.
//
// Errors: every failure throws BitException. Its code() is
//   - the library's own answer where the library decided: 1 (S_FALSE) when the file is not a
//     7z archive or is damaged beyond opening (junk, truncated, empty); the per-item result
//     (2 data error, 3 CRC error, 5 unexpected end, 9 wrong password, ...) when an item fails;
//     the library's HRESULT (negative) when a call fails outright;
//   - an HRESULT made from a Win32 error (0x8007xxxx) where this layer decided: the file system
//     (the errno mapped as platform::Win32ErrorFromErrno does), a refused entry
//     (ERROR_INVALID_NAME for an absolute path or one with "..", ERROR_NOT_SUPPORTED for a
//     link or other special file), sizes (ERROR_FILE_TOO_LARGE, 223, for an archive whose
//     items declare more than the caller's ceiling; ERROR_DISK_FULL for more than the free
//     space of the destination's file system; ERROR_INVALID_DATA for one that unpacks to more
//     than its items declare), and loading (ERROR_MOD_NOT_FOUND for a missing file,
//     ERROR_BAD_EXE_FORMAT for a file that is no loadable library, ERROR_PROC_NOT_FOUND for a
//     missing entry point, ERROR_INVALID_DLL for a library whose binary interface differs).
// what() names the operation and the path.
//
// Safety of extraction: every entry is checked before anything is written; an archive holding
// an absolute path, a ".." component, a link or a special file is refused as a whole. Files and
// folders are created below the destination without following any link (an existing link at
// an entry's place is replaced, never written through). Unix modes stored in the archive are
// restored (permission bits only: set-user-id, set-group-id and sticky bits are dropped, since
// the installer extracts as an administrator); entries without one get 0644 (0444 when marked
// read-only) or 0755 for folders. Modification times are restored. An archive is a bomb when its
// items together declare more than the caller's ceiling or than the destination has free: it is
// refused before anything is written. Since the declared sizes may lie, the bytes written are
// counted too, and the extraction stops before writing more than was declared.
//
// Threads: objects are not shared between threads; different objects may be used on different
// threads at once. The library may call back on threads of its own; that stays inside a call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/archive/library_api.h"

namespace platform::archive {

class BitException : public std::runtime_error {
 public:
  BitException(int32_t code, const std::string& message);
  int32_t code() const noexcept { return code_; }

 private:
  int32_t code_;
};

// 7-Zip's archive library, loaded from `path` (any file name; "7za.dll" is a shared object
// here). Throws BitException when the file is missing, cannot be loaded, lacks an entry point
// or reports a binary interface other than the one this layer speaks. Unloaded on destruction;
// it must outlive every extractor and compressor made from it, and the file must not be
// rewritten in place while it is loaded.
class Bit7zLibrary {
 public:
  explicit Bit7zLibrary(const std::filesystem::path& path);
  ~Bit7zLibrary();
  Bit7zLibrary(const Bit7zLibrary&) = delete;
  Bit7zLibrary& operator=(const Bit7zLibrary&) = delete;

  // The library's version, major in the high 16 bits, minor in the low ones (0x1A0002).
  uint32_t version() const { return version_; }
  const LibraryApi& api() const { return api_; }

 private:
  void* handle_ = nullptr;
  LibraryApi api_;
  uint32_t version_ = 0;
};

// Extracts 7z archives.
class BitFileExtractor {
 public:
  explicit BitFileExtractor(const Bit7zLibrary& library) : library_(library) {}

  // Extracts every item of `archive` into `out_dir`, which is created when missing. Existing
  // files of the same names are replaced; nothing else in `out_dir` is touched. The items may
  // declare at most `max_total_size` bytes in total, and at most the free space of `out_dir`'s
  // file system. On failure whatever was written stays in place (the caller removes the folder).
  void Extract(const std::filesystem::path& archive, const std::filesystem::path& out_dir,
               uint64_t max_total_size = UINT64_MAX) const;

 private:
  const Bit7zLibrary& library_;
};

// Creates 7z archives (the library's default method and level).
class BitFileCompressor {
 public:
  explicit BitFileCompressor(const Bit7zLibrary& library) : library_(library) {}

  // Writes a new 7z archive at `archive` (replacing a file there) holding each of `files`
  // under its file name, with its Unix mode and modification time. Every entry must be a
  // regular file, opened without following links. On failure no archive is left behind.
  void Compress(const std::vector<std::filesystem::path>& files,
                const std::filesystem::path& archive) const;

 private:
  const Bit7zLibrary& library_;
};

}  // namespace platform::archive
