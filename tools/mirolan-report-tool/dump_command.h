// mirolan-report-tool dump FILE: the rows of a request-queue file as JSON lines.
#pragma once

#include "tools/mirolan-report-tool/commands.h"

namespace report_tool {

// `args` is FILE alone. Each row of `telvor_events`, in row-id order, as one compact JSON object
// whose members are the columns in table order: integers stay numbers, texts and blobs become
// strings (bytes that are not UTF-8 as U+FFFD), NULL is null; event_content that is JSON is shown
// as that value. The file is opened read-only and never changed, so a queue in use may be dumped.
// kExitOk; kExitUnreadable when the file is no request queue (the cause on `err`); kExitUsage for
// a bad command line, a file that cannot be opened, or a file or side file ("-journal", "-wal",
// "-shm") that is a link or no regular file (a FIFO, a folder, a device: refused before anything
// opens it; see platform/database_files).
int RunDump(const Args& args, std::ostream& out, std::ostream& err);

}  // namespace report_tool
