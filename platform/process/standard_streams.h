// A program started with one of its standard streams closed (`2>&-`, a service manager's) would
// hand that descriptor's number to the next file it opens (its log, a shared-memory object), and
// its next line for the terminal would be written into that file.
#pragma once

namespace platform {

// Opens the null device at each of descriptors 0, 1 and 2 that is closed, so that a line for a
// closed stream is lost instead. Call it first thing in main, before anything opens a file.
void OpenClosedStandardStreams();

}  // namespace platform
