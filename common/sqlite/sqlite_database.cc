#include "common/sqlite/sqlite_database.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include <SQLiteCpp/SQLiteCpp.h>

#include "platform/base/wide.h"

SqliteDatabase::SqliteDatabase() = default;
SqliteDatabase::~SqliteDatabase() = default;

void SqliteDatabase::Open() {
  const std::filesystem::path dir = platform::PathFromWide(DbDir());
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  try {
    // A path is UTF-8 text here, as SQLite expects it.
    auto db = std::make_shared<SQLite::Database>((dir / platform::PathFromWide(DbName())).string(),
                                                 SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                                 static_cast<int>(kBusyTimeout.count()));
    db->exec(CreateTableSql());
    db->exec("PRAGMA journal_mode=WAL;PRAGMA synchronous=FULL;");
    db_ = std::move(db);
    open_error_.clear();
  } catch (const std::exception& e) {
    db_.reset();
    open_error_ = e.what();
  }
}
