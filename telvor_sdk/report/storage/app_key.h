// The reporting app key: 16 upper-case ASCII letters and digits. It becomes part of the queue's
// file name and of a named mutex, so nothing else may pass.
#pragma once

#include <string_view>

inline constexpr size_t kAppKeyLength = 16;

// Whether `key` is exactly 16 characters of [A-Z0-9].
bool IsValidAppKey(std::string_view key);
