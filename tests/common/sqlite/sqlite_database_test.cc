// The SQLite store base on real database files in a temporary folder, with a second connection
// standing in for another process on the same file.
#include "common/sqlite/sqlite_database.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>

#include "platform/base/wide.h"
#include "tests/platform/registry/temp_root.h"

namespace {

namespace fs = std::filesystem;

// The smallest store: a notes table in a folder the test picks.
class NotesDatabase : public SqliteDatabase {
 public:
  explicit NotesDatabase(fs::path dir, std::string create_sql = kCreateNotes)
      : dir_(std::move(dir)), create_sql_(std::move(create_sql)) {}

  static constexpr const char* kCreateNotes =
      "CREATE TABLE IF NOT EXISTS notes(id INTEGER PRIMARY KEY AUTOINCREMENT,text TEXT)";

  std::string CreateTableSql() const override { return create_sql_; }
  std::wstring DbDir() const override { return platform::WideFromPath(dir_); }
  std::wstring DbName() const override { return L"notes.db"; }

  SQLite::Database& connection() { return *db_; }
  void Add(const std::string& text) {
    SQLite::Statement insert(*db_, "INSERT INTO notes(text) VALUES (?)");
    insert.bind(1, text);
    insert.exec();
  }
  int Count() { return db_->execAndGet("SELECT COUNT(*) FROM notes").getInt(); }

 private:
  fs::path dir_;
  std::string create_sql_;
};

class SqliteDatabaseTest : public ::testing::Test {
 protected:
  fs::path Dir() const { return root_.path() / "nested" / "db"; }
  std::string File() const { return (Dir() / "notes.db").string(); }

  mirolan_test::TempMachineRoot root_;  // a fresh temporary folder, removed afterwards
};

TEST_F(SqliteDatabaseTest, Open_CreatesMissingFoldersFileAndTable) {
  NotesDatabase notes(Dir());
  EXPECT_FALSE(notes.IsOpen());
  notes.Open();
  ASSERT_TRUE(notes.IsOpen());
  EXPECT_TRUE(fs::is_regular_file(File()));
  SQLite::Database other(File(), SQLite::OPEN_READONLY);
  EXPECT_TRUE(other.tableExists("notes"));
}

TEST_F(SqliteDatabaseTest, Open_SetsWalFullSynchronousAndTheBusyTimeout) {
  NotesDatabase notes(Dir());
  notes.Open();
  ASSERT_TRUE(notes.IsOpen());
  SQLite::Database& db = notes.connection();
  EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
  EXPECT_EQ(db.execAndGet("PRAGMA synchronous").getInt(), 2);  // FULL
  EXPECT_EQ(db.execAndGet("PRAGMA busy_timeout").getInt64(), SqliteDatabase::kBusyTimeout.count());
}

TEST_F(SqliteDatabaseTest, Open_KeepsTheRowsOfAnExistingFile) {
  {
    NotesDatabase notes(Dir());
    notes.Open();
    ASSERT_TRUE(notes.IsOpen());
    notes.Add("first");
  }
  NotesDatabase again(Dir());
  again.Open();
  ASSERT_TRUE(again.IsOpen());
  EXPECT_EQ(again.Count(), 1);
}

TEST_F(SqliteDatabaseTest, Open_FailureLeavesNoDatabase) {
  // A folder where the file belongs cannot be opened as a database.
  fs::create_directories(Dir() / "notes.db");
  NotesDatabase blocked(Dir());
  blocked.Open();
  EXPECT_FALSE(blocked.IsOpen());

  // Nor is a database kept whose table could not be made.
  NotesDatabase bad_sql(root_.path(), "CREATE TABLE (");
  bad_sql.Open();
  EXPECT_FALSE(bad_sql.IsOpen());
}

// Another connection holds the write lock: a write through the store waits for it and lands.
TEST_F(SqliteDatabaseTest, Write_WaitsForAnotherConnectionsWriteLock) {
  NotesDatabase notes(Dir());
  notes.Open();
  ASSERT_TRUE(notes.IsOpen());
  SQLite::Database other(File(), SQLite::OPEN_READWRITE);
  SQLite::Transaction held(other, SQLite::TransactionBehavior::IMMEDIATE);
  other.exec("INSERT INTO notes(text) VALUES ('from the other')");
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    held.commit();
  });
  EXPECT_NO_THROW(notes.Add("waited"));
  release.join();
  EXPECT_EQ(notes.Count(), 2);
}

}  // namespace
