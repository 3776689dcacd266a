// Where a named object lives: the Win32 name is split into its namespace and its own name, and
// both, with the machine root and (for the session namespace) the desktop user, are hashed into
// the name of one POSIX shared-memory object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::kernel_detail {

struct ObjectName {
  std::string shm_name;  // "/mirolan-k-<32 hex digits>"; empty for an unnamed object
  uint32_t error = 0;    // a Win32 error when the name is not acceptable
};

// "" → unnamed. "Global\n", "Local\n" or "n" (session namespace).
ObjectName ResolveObjectName(std::wstring_view name);

}  // namespace platform::kernel_detail
