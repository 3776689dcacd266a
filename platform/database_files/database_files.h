// The files of an SQLite database in a folder other programs may write to: the database and
// its side files ("-journal", "-wal", "-shm"), which SQLite opens by name as it needs them. A
// link planted at one of them would redirect SQLite's writes, a FIFO would hold an open for
// ever (SQLite opens a journal read-only to look at it), and a folder or a device is no
// database: every store checks its files here before SQLite opens them.
//
// From the first call of CheckDatabaseFiles on (and before main in any program that links
// it), every open SQLite makes in this process is non-blocking while it opens and refuses a
// FIFO or a socket (the open fails, so the SQLite call does), so that a file planted between the
// check and SQLite's open cannot hang it either.
// No other state; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// A file refused by CheckDatabaseFiles.
struct RefusedFile {
  std::filesystem::path file;
  int error = 0;  // ELOOP a link, EINVAL not a regular file, EMLINK more than one name

  // "<file> refused (<cause>)", e.g. "/r/registry/registry.db refused (not a regular file)",
  // the cause in the words of NoFollowRefusalText (open_no_follow.h).
  std::string Text() const;
};

// Looks at `database` and its side files by name (lstat: nothing is opened, nothing waits) and
// returns the first one that exists and is a link, not a regular file, or, for a database that
// will be written, a file of more than one name (a second name may be someone else's file);
// nullopt when none is refused.
enum class DatabaseUse { kRead, kWrite };
std::optional<RefusedFile> CheckDatabaseFiles(const std::filesystem::path& database,
                                              DatabaseUse use = DatabaseUse::kWrite);

}  // namespace platform
