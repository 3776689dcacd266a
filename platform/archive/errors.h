// How this layer raises its own failures as BitException (codes described in archive.h).
#pragma once

#include <cstdint>
#include <string>

namespace platform::archive {

// Win32 errors of module loading and size limits, not needed elsewhere in the project.
inline constexpr uint32_t kErrorModNotFound = 126;
inline constexpr uint32_t kErrorProcNotFound = 127;
inline constexpr uint32_t kErrorBadExeFormat = 193;
inline constexpr uint32_t kErrorInvalidDll = 1154;
// An archive declaring more than the extraction's ceiling.
inline constexpr uint32_t kErrorFileTooLarge = 223;

// Throws with the HRESULT of `win32_error`.
[[noreturn]] void ThrowWin32(uint32_t win32_error, const std::string& message);

// Throws with the HRESULT of the Win32 error that `err` (an errno value) maps to; the message
// gets the system's text for `err`.
[[noreturn]] void ThrowErrno(int err, const std::string& message);

// The HRESULT of the Win32 error that `err` (an errno value) maps to.
int32_t HresultFromErrno(int err);

}  // namespace platform::archive
