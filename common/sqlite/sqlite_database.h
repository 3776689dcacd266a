// The base of the product's SQLite stores: one database file that several processes may use at
// once. A derived class names the folder, the file name and the SQL that creates its table, and
// works on the connection `db_` after Open: statements, transactions, and anything more the
// store needs on its connection, such as application-defined SQL functions
// (SQLite::Database::createFunction).
//
// Open never throws and never logs: on any failure the object simply has no database (OpenError
// says why, for a store that logs), and the derived class's operations then do nothing. The
// folders, shared with the user's own programs, are made and used without following a link
// below the machine root (or anywhere, for a folder outside it); the file is refused when it is
// a link, not a regular file or a file of more than one name, and SQLite opens its side files
// (-journal, -wal, -shm) without following links (Refused then says so). Every
// open sets WAL journalling with full synchronisation (other processes read and write the same
// file at the same time) and a busy time-out, so that a write made while another connection
// holds the write lock waits for it instead of being lost.
//
// Ownership: the object owns its connection; it is closed when the object goes. One object
// per thread; build one per use, or keep one on the thread that uses it.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace SQLite {
class Database;
}

class SqliteDatabase {
 public:
  // How long a statement waits for another connection's lock before it fails.
  static constexpr std::chrono::milliseconds kBusyTimeout{3000};

  virtual std::string CreateTableSql() const = 0;
  virtual std::wstring DbDir() const = 0;
  virtual std::wstring DbName() const = 0;

  // Creates DbDir() with its parents (errors other than a refusal ignored), opens or creates
  // DbDir()/DbName() for reading and writing, creates the table and sets the journal mode. On
  // failure the object stays without a database.
  void Open();
  bool IsOpen() const { return db_ != nullptr; }
  // The text of the error that made the last Open fail; empty after a successful Open.
  const std::string& OpenError() const { return open_error_; }
  // True when the last Open failed because a link or something other than a folder or a
  // regular file stood at the database's folders or file (OpenError names it).
  bool Refused() const { return refused_; }

 protected:
  SqliteDatabase();
  // Not virtual: a database object is never destroyed through this base.
  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  std::shared_ptr<SQLite::Database> db_;  // empty when no database is open
  std::string open_error_;
  bool refused_ = false;
};
