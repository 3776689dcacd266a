// The entry points of a loaded library, shared by the extractor and the compressor. Owned by
// Bit7zLibrary; valid while it lives.
#pragma once

#include "platform/archive/abi.h"

namespace platform::archive {

struct LibraryApi {
  abi::CreateObjectFn create_object = nullptr;
  abi::SysAllocStringFn alloc_string = nullptr;
  abi::SysFreeStringFn free_string = nullptr;
};

}  // namespace platform::archive
