// mirolan-report-tool dump FILE: the rows of a request-queue file as JSON lines.
#pragma once

#include <cstdio>

// Runs "dump" with its own arguments (argv[0] is "dump"): each row of `telvor_events`, in row-id
// order, as one compact JSON object whose members are the columns in table order. Integers stay
// numbers, texts and blobs become strings (bytes that are not UTF-8 as U+FFFD), NULL is null;
// event_content that is JSON is shown as that value. The file is opened read-only and never
// changed, so it may be dumped while programs use it.
// Exit 0 done; 1 the file could not be opened or read (the cause on `err`); 2 bad command line.
int RunDump(int argc, char** argv, std::FILE* out = stdout, std::FILE* err = stderr);
