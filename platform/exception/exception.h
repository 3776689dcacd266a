// Vectored exception handlers in their Linux form: the fault signals (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT) are caught with sigaction and shown to the registered handlers as Windows
// exception records, in list order. When a handler answers EXCEPTION_CONTINUE_EXECUTION the
// signal returns; otherwise, after the last handler, the signal goes on to whatever handled it
// before (its previous handler, or the default action, which ends the process as before).
//
// Exception codes: SIGSEGV 0xC0000005 (access violation), SIGBUS 0xC0000006 (in-page error),
// SIGILL 0xC000001D (illegal instruction), SIGFPE 0xC0000094 (integer divide by zero) or
// 0xC0000095 (integer overflow) or 0xC0000090 (floating-point), SIGABRT 0x40000015 (fatal
// application exit). The address is the faulting instruction's.
//
// Handlers run inside a signal handler: they may only do async-signal-safe work. The main
// thread gets an alternate signal stack, so a stack overflow there is still reported.
// Adding handlers: any thread; the list holds at most kMaxVectoredHandlers (null beyond).
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

inline constexpr long EXCEPTION_CONTINUE_SEARCH = 0;
inline constexpr long EXCEPTION_CONTINUE_EXECUTION = -1;

inline constexpr uint32_t EXCEPTION_ACCESS_VIOLATION = 0xC0000005;
inline constexpr uint32_t EXCEPTION_IN_PAGE_ERROR = 0xC0000006;
inline constexpr uint32_t EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001D;
inline constexpr uint32_t EXCEPTION_FLT_INVALID_OPERATION = 0xC0000090;
inline constexpr uint32_t EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094;
inline constexpr uint32_t EXCEPTION_INT_OVERFLOW = 0xC0000095;
inline constexpr uint32_t STATUS_FATAL_APP_EXIT = 0x40000015;

inline constexpr size_t kMaxVectoredHandlers = 8;

struct EXCEPTION_RECORD {
  uint32_t ExceptionCode = 0;
  const void* ExceptionAddress = nullptr;
};

struct EXCEPTION_POINTERS {
  EXCEPTION_RECORD* ExceptionRecord = nullptr;
};

using PVECTORED_EXCEPTION_HANDLER = long (*)(EXCEPTION_POINTERS* info);

// Adds `handler` first in the list (`first` non-zero) or last. Returns a non-null handle, or
// null when the list is full or the signal handlers cannot be installed.
void* AddVectoredExceptionHandler(uint32_t first, PVECTORED_EXCEPTION_HANDLER handler);

}  // namespace platform
