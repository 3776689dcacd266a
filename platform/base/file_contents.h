// Small whole files: read into memory, or replaced so that a reader sees either the old or
// the new bytes, never a part. Meant for settings, reports and similar files of a few
// megabytes at most. No state; any thread (concurrent replacements of one file: the last
// rename wins).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// All bytes of `path`; nullopt when it cannot be opened or a read fails (a folder, an I/O
// error): never a part of a file.
std::optional<std::string> ReadFileBytes(const std::filesystem::path& path);

// All bytes of the regular file at `path`, opened as OpenNoFollow does (open_no_follow.h): a
// link at its name or anything but a regular file is refused, and a FIFO is never waited on.
// nullopt on failure, with the errno in `*error` when given (ENOENT for a missing file; ELOOP,
// EINVAL for a refusal).
std::optional<std::string> ReadFileNoFollow(const std::filesystem::path& path,
                                            int* error = nullptr);

// All bytes of `path` (a link at its name is followed) when it is a regular file; anything else
// (a folder, a FIFO, a device) is refused before it is read, so a FIFO is never waited on.
// nullopt on failure, with UnreadableCause's words in `*cause` when given. `*permissions` gets
// the file's permission bits (with set-id and sticky bits) when given.
std::optional<std::string> ReadRegularFile(const std::filesystem::path& path,
                                           std::string* cause = nullptr,
                                           unsigned* permissions = nullptr);

// At most `limit` bytes of a program's input: the file `path`, any file that can be read (a
// pipe given as /dev/fd/N too), or the standard input for "-" (left open). nullopt when it
// cannot be read, or holds more, with the cause in words in `*cause` when given: the system's
// text ("No such file or directory"), "it is a folder", or "it holds more than LIMIT bytes".
std::optional<std::string> ReadInputUpTo(const std::string& path, size_t limit,
                                         std::string* cause = nullptr);

// Why `path` cannot be read as a file, in words, looked up after a read failed: the system's
// text for a path that cannot be reached ("No such file or directory"), "it is a folder", "it
// is no regular file" (a FIFO or device, which is never opened here), or the error of opening
// or reading it.
std::string UnreadableCause(const std::filesystem::path& path);

// The first line of a text file without its "\n" (a one-value file of /sys or /proc); nullopt
// when it cannot be opened or is empty.
std::optional<std::string> ReadFirstLine(const std::filesystem::path& path);

// Writes all of `bytes` to `fd`, going on after short writes and EINTR. Returns 0, or the errno
// of the write that failed (EIO when one wrote nothing).
int WriteAll(int fd, std::string_view bytes);

// Writes `bytes` to a new hidden sibling of `path` (".<name>.XXXXXX", created exclusively; the
// name is cut short where it would pass the file system's limit), gives it `permissions`,
// flushes it to the disk and renames it over `path`. Returns 0, or the errno of the step that
// failed; the sibling never outlives a failure and `path` keeps its old bytes then. The parent
// folder must exist.
int ReplaceFileContents(const std::filesystem::path& path, std::string_view bytes,
                        unsigned permissions);

}  // namespace platform
