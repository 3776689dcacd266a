// The product's registry numbers: REG_QWORD values, read as 8 bytes and accepted only with type
// REG_QWORD, used as their low 32 bits (signed). A missing value, or one of another type or
// size, gives the reader's default. Reads ask for the 64-bit view. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/registry/registry.h"

namespace env {

// The raw 64-bit value, or nullopt when the key or value is missing or not an 8-byte REG_QWORD.
std::optional<uint64_t> ReadRegQword(platform::HKEY root, std::wstring_view sub_key,
                                     std::wstring_view value_name);

// The low 32 bits of ReadRegQword as a signed int, or `default_value`.
int ReadRegNumber(platform::HKEY root, std::wstring_view sub_key, std::wstring_view value_name,
                  int default_value);

}  // namespace env
