// The installer's crash logging: a vectored exception handler that writes one line per fault
// into the installer log and changes nothing else (the fault then goes its usual way).
//
//   "[" + ctime-style local time + "] ExceptionHandler: Crash!!!, exception code: <unsigned
//   decimal>, exception address: 0x<hex>"
//
// The handler runs inside a signal handler, so it cannot use the logger's queue: it formats
// into a stack buffer and appends with one write(2) to the log file, opened beforehand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>

#include "platform/exception/exception.h"

namespace mirolan {

// Opens `log_file` for appending crash lines and takes the local time offset of this moment.
// Main thread, before the handler is added; a file that cannot be opened loses the lines.
void OpenCrashLog(const std::filesystem::path& log_file);

// Logs the fault and answers EXCEPTION_CONTINUE_SEARCH. Async-signal-safe.
long ExceptionHandler(platform::EXCEPTION_POINTERS* info);

// The line (with its newline) for a local time given as seconds since 1970 in local time; the
// length written, truncated to `size`. Async-signal-safe.
size_t FormatCrashLine(char* buffer, size_t size, int64_t local_seconds, uint32_t code,
                       const void* address);

}  // namespace mirolan
