// Creation of the library's 7z handler objects. Throw BitException with the library's answer
// when it cannot make one.
#pragma once

#include "platform/archive/abi.h"
#include "platform/archive/com.h"
#include "platform/archive/library_api.h"

namespace platform::archive {

ComPtr<abi::IInArchive> Create7zReader(const LibraryApi& api);
ComPtr<abi::IOutArchive> Create7zWriter(const LibraryApi& api);

// 100 ns ticks since 1601 (the archive's time stamps) and back.
struct UnixTime {
  int64_t seconds;
  int64_t nanoseconds;
};
abi::FILETIME FileTimeFromUnix(UnixTime time);
UnixTime UnixFromFileTime(abi::FILETIME time);

}  // namespace platform::archive
