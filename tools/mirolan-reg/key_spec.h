// A key as people write it on the command line: a hive name ("HKLM", "HKEY_LOCAL_MACHINE",
// "HKCU", "HKCR", "HKU" and their long forms, any letter case), optionally followed by "\" and
// a subkey path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"

namespace mirolan_reg {

struct KeySpec {
  platform::HKEY root = nullptr;
  std::wstring root_name;  // the long form, "HKEY_LOCAL_MACHINE"
  std::wstring sub_key;    // without leading or trailing "\"; empty for the hive itself

  // The full path for output: root_name, then "\" and sub_key when there is one.
  std::wstring Display() const;
  KeySpec Child(std::wstring_view name) const;
};

// Empty when the hive name is unknown or the path is empty.
std::optional<KeySpec> ParseKeySpec(std::string_view text);

}  // namespace mirolan_reg
