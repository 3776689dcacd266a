// Registry values as text, both ways: type names, data shown to people (strings as text,
// numbers in decimal and hexadecimal, everything else as hexadecimal bytes) and data parsed
// from the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace mirolan_reg {

// "REG_SZ" ... "REG_QWORD"; a type without a name as "REG_TYPE(n)" with n in decimal.
std::string TypeName(platform::DWORD type);

// A type name of TypeName (any letter case) or a number (decimal or "0x" hexadecimal).
std::optional<platform::DWORD> ParseType(std::string_view text);

// The data as one line of text:
// - REG_SZ, REG_EXPAND_SZ: the text, when the bytes are whole UTF-16 characters ending in
//   exactly one zero character; else "hex:" and the bytes.
// - REG_MULTI_SZ: the texts joined by "\0", when properly terminated; else "hex:" and bytes.
// - REG_DWORD, REG_QWORD of 4 and 8 bytes: "decimal (0xhex)"; else "hex:" and the bytes.
// - anything else: the bytes in upper-case hexadecimal.
std::string FormatData(platform::DWORD type, const std::vector<uint8_t>& data);

// Hexadecimal bytes; spaces, commas and colons between bytes are ignored.
std::optional<std::vector<uint8_t>> ParseHex(std::string_view text);

// Data for `add`: UTF-8 text for REG_SZ and REG_EXPAND_SZ (stored as UTF-16LE with its
// terminator), a number for REG_DWORD and REG_QWORD (decimal, "0x" hexadecimal, or negative
// decimal stored in two's complement), hexadecimal bytes for REG_BINARY. Empty with a reason
// in `error` when the text does not fit the type.
std::optional<std::vector<uint8_t>> ParseData(platform::DWORD type, std::string_view text,
                                              std::string* error);

}  // namespace mirolan_reg
