// The channel's diagnostic lines. They go to the standard output or error stream, as the
// channel's callers expect, but only when MIROLAN_IPC_TRACE=1: the installer runs with its
// streams on the user's terminal, where these lines would only be noise.
#pragma once

#include <cstdio>

namespace ipc {

bool TraceEnabled();

// printf-style; `stream` is stdout or stderr.
#define IPC_TRACE(stream, ...)                      \
  do {                                              \
    if (::ipc::TraceEnabled()) {                    \
      std::fprintf(stream, __VA_ARGS__);            \
      std::fflush(stream);                          \
    }                                               \
  } while (0)

}  // namespace ipc
