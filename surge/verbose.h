// The downloader's diagnostic texts. Each text is formatted printf-style and handed whole to
// the owner's verbose callback, on whichever thread produced it; without a callback nothing is
// formatted. Never throws.
#pragma once

#include <string>

#include "surge/options.h"

namespace surge {

void OutputVerbose(const Options* options, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// "Error detail: <path>: <cause>.\n": the system's words for a failure whose text carries only
// a Windows error number, so that an owner can say why (surge-get does).
void OutputErrorDetail(const Options* options, const std::string& path, const std::string& cause);

}  // namespace surge
