/*
 * Turns a POSIX errno into the Win32 error number a Windows call would set, through one switch;
 * LastWin32Error applies it to the thread's current errno. Several errno values share one Win32
 * number, so the mapping cannot be reversed.
 */
#include "platform/base/win32_error.h"

#include <cerrno>

#include "platform/base/limits_met.h"

namespace platform {

uint32_t Win32ErrorFromErrno(int err) {
  // Every value, whether listed or not and including 0, is handed to NoteLimitMet before the
  // switch returns.
  NoteLimitMet(err);
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENOEXEC: return ERROR_BAD_FORMAT;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case EILSEQ: return ERROR_INVALID_NAME;
    // Any value not listed, e.g. ENOSYS, ends here, so callers cannot tell such causes apart.
    default: return ERROR_INVALID_FUNCTION;
  }
}

uint32_t LastWin32Error() { return Win32ErrorFromErrno(errno); }

}  // namespace platform
