#include "common/sqlite/sqlite_database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include "platform/base/no_follow_folder.h"
#include "platform/base/open_no_follow.h"
#include "platform/base/wide.h"
#include "platform/database_files/database_files.h"
#include "platform/machine/root_split.h"

namespace fs = std::filesystem;

SqliteDatabase::SqliteDatabase() = default;
SqliteDatabase::~SqliteDatabase() = default;

void SqliteDatabase::Open() {
  db_.reset();
  open_error_.clear();
  refused_ = false;
  // The folder and the file are shared with the user's own programs, and an elevated run opens
  // them: no link planted at the file, its folders or SQLite's side files is ever followed.
  const auto [base, below] = platform::SplitAtMachineRoot(platform::PathFromWide(DbDir()));
  fs::path refused_at;
  const platform::FolderRefusal folder =
      platform::MakeFolderChainNoFollow(base, below, 0777, &refused_at);
  if (folder == platform::FolderRefusal::kLink || folder == platform::FolderRefusal::kNotFolder) {
    refused_ = true;
    open_error_ =
        fmt::format("{} refused ({})", refused_at.string(), platform::FolderRefusalText(folder));
    return;
  }
  // A path is UTF-8 text here, as SQLite expects it.
  const fs::path file = base / below / platform::PathFromWide(DbName());
  // SQLite would open a linked side file only to fail every write later, and would wait on a
  // FIFO for ever: refused now, by name.
  if (const auto refused = platform::CheckDatabaseFiles(file)) {
    refused_ = true;
    open_error_ = refused->Text();
    return;
  }
  const int fd = platform::OpenNoFollow(file, O_RDWR | O_CREAT);
  if (fd < 0) {
    const int err = errno;
    refused_ = platform::IsNoFollowRefusal(err);
    open_error_ =
        refused_ ? fmt::format("{} refused ({})", file.string(), platform::NoFollowRefusalText(err))
                 : fmt::format("cannot open {}: {}", file.string(), std::strerror(err));
    return;
  }
  ::close(fd);
  try {
    // SQLite checks the whole path again as it opens it, and opens its -journal, -wal and
    // -shm files without following a link.
    auto db = std::make_shared<SQLite::Database>(
        file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
        static_cast<int>(kBusyTimeout.count()));
    db->exec(CreateTableSql());
    db->exec("PRAGMA journal_mode=WAL;PRAGMA synchronous=FULL;");
    db_ = std::move(db);
  } catch (const std::exception& e) {
    db_.reset();
    open_error_ = e.what();
  }
}
