// MD5 of a whole file, as the installer compares downloaded packages with their expected
// digest. Any thread; no state between calls; never logs.
#pragma once

#include <string>
#include <string_view>

namespace utils {

// The file's MD5 as 32 upper-case hexadecimal characters, read in 65,536-byte blocks.
// "null" when the file cannot be opened (missing, a folder) or a read fails part-way: a
// digest of half a file must never pass for the file's.
std::string FileMd5(std::wstring_view path);

}  // namespace utils
