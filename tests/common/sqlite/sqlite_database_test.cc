// The SQLite store base on real database files in a temporary folder, with a second connection
// standing in for another process on the same file.
#include "common/sqlite/sqlite_database.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>

#include "platform/base/wide.h"
#include "tests/platform/registry/temp_root.h"
#include "tests/support/test_util/victim.h"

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

// Someone else's files the planted links point at: a SQLite database of its own (journal mode
// DELETE, one table) and the plain victim file and folder.
class SqliteLinkTest : public SqliteDatabaseTest {
 protected:
  void SetUp() override {
    fs::create_directories(Outside());
    SQLite::Database other(OtherDb(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    other.exec("CREATE TABLE theirs(a)");
    other.exec("INSERT INTO theirs VALUES (1)");
    other_bytes_ = Bytes(OtherDb());
  }
  fs::path Outside() const { return root_.path() / "outside"; }
  fs::path OtherDb() const { return Outside() / "other.db"; }
  static std::string Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Nothing outside the store's folder was written: the other database, its folder and the
  // victim are as they were.
  ::testing::AssertionResult OutsideUntouched(const test_support::Victim& victim) const {
    if (Bytes(OtherDb()) != other_bytes_) {
      return ::testing::AssertionFailure() << "other.db changed";
    }
    for (const auto& entry : fs::directory_iterator(Outside())) {
      const std::string name = entry.path().filename().string();
      if (name != "other.db" && name != "victim.txt" && name != "victim.d") {
        return ::testing::AssertionFailure() << "made outside: " << entry.path();
      }
    }
    return victim.Untouched();
  }

  std::string other_bytes_;
};

// Links at the file, at its folder and at a folder above, to another database, to someone
// else's folder and dangling: the store is not opened, the refusal is named, nothing outside is
// written and the link stays.
TEST_F(SqliteLinkTest, Open_RefusesLinksAtTheFileAndItsFolders) {
  const test_support::Victim victim(Outside());
  struct Case {
    const char* what;
    fs::path place;
    fs::path target;
    const char* why;
  };
  const Case cases[] = {
      {"file to another database", Dir() / "notes.db", OtherDb(), "(link)"},
      {"file dangling", Dir() / "notes.db", Outside() / "made.db", "(link)"},
      {"folder to someone else's", Dir(), victim.folder(), "(link)"},
      {"folder dangling", Dir(), Outside() / "made.d", "(link)"},
      {"folder above", root_.path() / "nested", victim.folder(), "(link)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_.path() / "nested");
    fs::create_directories(c.place.parent_path());
    fs::create_symlink(c.target, c.place);
    NotesDatabase notes(Dir());
    notes.Open();
    EXPECT_FALSE(notes.IsOpen());
    EXPECT_TRUE(notes.Refused());
    EXPECT_EQ(notes.OpenError(), c.place.string() + " refused " + c.why);
    EXPECT_TRUE(fs::is_symlink(c.place));
    EXPECT_TRUE(OutsideUntouched(victim));
  }
}

// A FIFO, a folder and a second name of someone else's file at the file's name are refused at
// once (a FIFO would block SQLite's open).
TEST_F(SqliteLinkTest, Open_RefusesWhatIsNoFileOfOneName) {
  const test_support::Victim victim(Outside());
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
    const char* why;
  };
  const Case cases[] = {
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "(not a regular file)"},
      {"hard link", [&](const fs::path& p) { fs::create_hard_link(OtherDb(), p); },
       "(more than one name)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Dir());
    fs::create_directories(Dir());
    c.plant(Dir() / "notes.db");
    NotesDatabase notes(Dir());
    notes.Open();
    EXPECT_FALSE(notes.IsOpen());
    EXPECT_TRUE(notes.Refused());
    EXPECT_EQ(notes.OpenError(), (Dir() / "notes.db").string() + " refused " + c.why);
    EXPECT_TRUE(OutsideUntouched(victim));
  }
}

// Links at SQLite's side files, and a second name of someone else's file there, are refused
// before SQLite opens anything; nothing is written through them.
TEST_F(SqliteLinkTest, Open_RefusesLinksAtTheSideFiles) {
  const test_support::Victim victim(Outside());
  for (const char* side : {"-wal", "-shm", "-journal"}) {
    for (const bool hard : {false, true}) {
      SCOPED_TRACE(std::string(side) + (hard ? " hard link" : " link"));
      fs::remove_all(Dir());
      fs::create_directories(Dir());
      const fs::path place = Dir() / (std::string("notes.db") + side);
      if (hard) {
        fs::create_hard_link(victim.file(), place);
      } else {
        fs::create_symlink(victim.file(), place);
      }
      NotesDatabase notes(Dir());
      notes.Open();
      EXPECT_FALSE(notes.IsOpen());
      EXPECT_TRUE(notes.Refused());
      EXPECT_EQ(notes.OpenError(),
                place.string() + (hard ? " refused (more than one name)" : " refused (link)"));
      fs::remove(place);
      EXPECT_TRUE(OutsideUntouched(victim));
    }
  }
}

// The machine root's own path may hold a link (its owner's set-up): only what lies below the
// root must be link-free.
TEST_F(SqliteLinkTest, Open_FollowsALinkInTheMachineRootsOwnPath) {
  const fs::path alias = Outside() / "root-alias";
  fs::create_directory_symlink(root_.path(), alias);
  ::setenv("MIROLAN_ROOT", alias.c_str(), 1);
  NotesDatabase notes(alias / "nested" / "db");
  notes.Open();
  root_.Activate();
  ASSERT_TRUE(notes.IsOpen()) << notes.OpenError();
  EXPECT_TRUE(fs::is_regular_file(File()));
}

}  // namespace
