// The downloader's diagnostic texts. Each text is formatted printf-style and handed whole to
// the owner's verbose callback, on whichever thread produced it; without a callback nothing is
// formatted. Never throws.
#pragma once

#include "surge/options.h"

namespace surge {

void OutputVerbose(const Options* options, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace surge
