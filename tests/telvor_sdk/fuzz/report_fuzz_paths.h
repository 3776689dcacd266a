// The paths of the reporting fuzz target, picked by an input's first byte, and the fixed
// session key under which it decrypts; the seed writer uses the same.
#pragma once

#include <cstdint>

enum class FuzzPath : uint8_t { kRecords, kEnvelope, kReply, kRequest, kInflate };
inline constexpr uint8_t kFuzzPaths = 5;
inline constexpr char kFuzzKeyText[] = "0123456789ABCDEF";
