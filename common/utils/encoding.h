// Hexadecimal and percent encodings of byte strings.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace utils {

// Two characters per byte from "0123456789ABCDEF", high half first.
std::string ToHexUpper(std::span<const uint8_t> bytes);

// Percent encoding: ASCII letters, digits and "-._~" stay; every other byte becomes "%XX"
// with upper-case hexadecimal digits.
std::string UrlEncode(std::string_view text);

}  // namespace utils
