// Hexadecimal text of bytes: two digits a byte, high half first. Pure; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace platform {

// Digits from "0123456789ABCDEF".
std::string HexUpper(std::span<const uint8_t> bytes);
// Digits from "0123456789abcdef".
std::string HexLower(std::span<const uint8_t> bytes);

}  // namespace platform
