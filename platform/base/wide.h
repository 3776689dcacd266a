// Wide text on this platform: std::wstring holds Unicode code points (wchar_t is 32-bit).
// UTF-16LE appears only at byte boundaries that Windows defines that way (registry values).
// Paths are native: a wide path becomes a filesystem path through UTF-8.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// UTF-8 to code points. Invalid or truncated sequences and surrogate code points each become
// U+FFFD, as the Windows conversion does.
std::wstring Utf8ToWide(std::string_view text);

// Code points to UTF-8. Values that are not Unicode scalar values become U+FFFD.
std::string WideToUtf8(std::wstring_view text);

// Code points to UTF-16LE bytes (supplementary characters as surrogate pairs), no terminator.
std::vector<uint8_t> WideToUtf16LeBytes(std::wstring_view text);

// UTF-16LE bytes to code points; an odd trailing byte is ignored, unpaired surrogates become
// U+FFFD. Zero characters are kept (callers decide where a text ends).
std::wstring Utf16LeBytesToWide(const uint8_t* data, size_t size);

// The longest prefix of the UTF-8 `text` of at most `max_bytes` bytes that does not end inside
// a character's sequence (it backs off at most the 3 continuation bytes a character can have),
// for cutting texts of any length to a bound.
std::string_view Utf8Prefix(std::string_view text, size_t max_bytes);

// A wide (code point) path as a native path, and back.
std::filesystem::path PathFromWide(std::wstring_view path);
std::wstring WideFromPath(const std::filesystem::path& path);

}  // namespace platform
