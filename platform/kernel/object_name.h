// Where a named object lives: the Win32 name is split into its namespace and its own name, and
// both, with the machine root and (for the session namespace) the desktop user, are hashed into
// the name of one POSIX shared-memory object. The name starts with a part hashed from the
// machine root alone, so the objects of one root can be found without knowing their names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::kernel_detail {

// Where the files of named objects are: the POSIX shared-memory name "/n" is <folder>/n.
inline constexpr const char* kObjectFolder = "/dev/shm";

struct ObjectName {
  std::string shm_name;  // RootNamePrefix(root) + "<32 hex digits>"; empty for an unnamed object
  uint32_t error = 0;    // a Win32 error when the name is not acceptable
};

// "" → unnamed. "Global\n", "Local\n" or "n" (session namespace).
ObjectName ResolveObjectName(std::wstring_view name);

// What the names of every object of the machine root `root_key` (MachineRootKey) start with:
// "/mirolan-k-<16 hex digits>-".
std::string RootNamePrefix(const std::string& root_key);

}  // namespace platform::kernel_detail
