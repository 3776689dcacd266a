// Opening a file without following a link at its place. An installer running as root writes
// into folders other users may be able to write to; a link planted at a file's name would make
// it write through to whatever the link names. These calls refuse a link at the last component
// (ELOOP), anything that is not a regular file (a folder, a FIFO, a device: EINVAL), and, when
// opening for writing, a file with more than one name (a planted hard link: EMLINK), before a
// byte is written. Folders above the last component are resolved as usual: callers keep them
// private (private_folder.h). No state; any thread; close-on-exec always.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <filesystem>

namespace platform {

// open(2) of a regular file with O_NOFOLLOW and O_CLOEXEC added; `mode` applies when O_CREAT
// makes the file, and O_TRUNC cuts it only once it passed the checks above. -1 with errno set
// on failure; the caller owns the descriptor.
int OpenNoFollow(const std::filesystem::path& path, int flags, mode_t mode = 0644);

// fopen(3) through OpenNoFollow. `mode` is "r", "w", "a", each optionally with "+" and "b";
// a created file gets permissions 0644 (minus the umask), or `create_mode`. nullptr with errno
// set on failure (EINVAL for an unknown mode); the caller owns the stream.
std::FILE* FOpenNoFollow(const std::filesystem::path& path, const char* mode,
                         mode_t create_mode = 0644);

// What a refusal of these calls means, for a message: "link" (ELOOP), "not a regular file"
// (EINVAL), "more than one name" (EMLINK); any other errno in the words of strerror.
const char* NoFollowRefusalText(int err);

// True for the errno values of a refusal above (ELOOP, EINVAL, EMLINK).
bool IsNoFollowRefusal(int err);

}  // namespace platform
