// ScopedFile closes a C stream (FILE*) when it goes; its close result is not looked at, so a
// writer that must know whether its data reached the file flushes (and checks) before.
#pragma once

#include <cstdio>

#include "platform/base/scoped_owner.h"

namespace platform {

inline void CloseFile(std::FILE* file) { std::fclose(file); }

using ScopedFile = ScopedOwner<std::FILE*, CloseFile>;

}  // namespace platform
