/*
 * Builds the BitException values this layer throws. An errno value goes through the project's
 * Win32 mapping and then into an HRESULT, so callers see one kind of code whatever the source of
 * the failure.
 */
#include <cstring>

#include "platform/archive/abi.h"
#include "platform/archive/archive.h"
#include "platform/archive/errors.h"
#include "platform/base/win32_error.h"

namespace platform::archive {

BitException::BitException(int32_t code, const std::string& message)
    : std::runtime_error(message), code_(code) {}

int32_t HresultFromErrno(int err) {
  return abi::HresultFromWin32(platform::Win32ErrorFromErrno(err));
}

void ThrowWin32(uint32_t win32_error, const std::string& message) {
  throw BitException(abi::HresultFromWin32(win32_error), message);
}

void ThrowErrno(int err, const std::string& message) {
  // The system text for err follows the caller's message after a colon.
  throw BitException(HresultFromErrno(err), message + ": " + std::strerror(err));
}

}  // namespace platform::archive
