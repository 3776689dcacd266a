// Key and value names of the registry: the folded form that makes them case-insensitive, and
// the splitting of subkey paths. Internal to platform/registry.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace platform::registry_internal {

// Longest key name, in characters, as on Windows.
inline constexpr size_t kMaxKeyNameChars = 255;

// The comparison form of a name: each code point mapped with towupper_l under C.UTF-8, as
// UTF-8. When that locale is missing, only ASCII letters are mapped.
std::string FoldName(std::wstring_view name);

// Splits a subkey path into its key names (see registry.h for the accepted forms). A null
// path gives no names. ERROR_BAD_PATHNAME or ERROR_INVALID_PARAMETER (a name too long).
LSTATUS SplitSubKey(const wchar_t* path, std::vector<std::wstring>* names);

}  // namespace platform::registry_internal
