// MD5 of a whole file, as the installer compares downloaded packages with their expected
// digest. Any thread; no state between calls; never logs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/utils/md5.h"

namespace utils {

// The file's MD5 as 32 upper-case hexadecimal characters, read in 65,536-byte blocks.
// "null" when the file cannot be opened (missing, a folder) or a read fails part-way: a
// digest of half a file must never pass for the file's.
std::string FileMd5(std::wstring_view path);

// Feeds the bytes of the open file `fd` from `offset` up to `end` (or to the file's end, when
// that comes first) to `md5`, in FileMd5's blocks; the offset reached, or nothing when a read
// failed (what was fed before it stays fed). The descriptor's own position is not used.
std::optional<uint64_t> DigestFileRange(int fd, uint64_t offset, uint64_t end, Md5& md5);

}  // namespace utils
