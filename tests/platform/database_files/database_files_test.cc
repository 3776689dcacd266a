#include "platform/database_files/database_files.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/support/test_util/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class DatabaseFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  fs::path Db() const { return dir_.path() / "store.db"; }

  test_support::TempDir dir_{"database_files"};
};

// Each kind of planted file at the database and at each side file is refused by name, with
// the cause; a second name only when the database will be written.
TEST_F(DatabaseFilesTest, CheckDatabaseFiles_RefusesWhatIsNoFileOfOneName) {
  const fs::path other = dir_.path() / "other";
  std::ofstream(other) << "someone else's";
  struct Kind {
    const char* what;
    std::function<void(const fs::path&)> plant;
    int error;
    bool refused_for_reading;
  };
  const Kind kinds[] = {
      {"link", [&](const fs::path& p) { fs::create_symlink(other, p); }, ELOOP, true},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, EINVAL, true},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, EINVAL, true},
      {"second name", [&](const fs::path& p) { fs::create_hard_link(other, p); }, EMLINK, false},
  };
  for (const char* side : {"", "-journal", "-wal", "-shm"}) {
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(std::string(kind.what) + " at store.db" + side);
      const fs::path place = Db().string() + side;
      kind.plant(place);
      const auto refused = platform::CheckDatabaseFiles(Db());
      ASSERT_TRUE(refused);
      EXPECT_EQ(refused->file, place);
      EXPECT_EQ(refused->error, kind.error);
      EXPECT_EQ(platform::CheckDatabaseFiles(Db(), platform::DatabaseUse::kRead).has_value(),
                kind.refused_for_reading);
      fs::remove(place);
    }
  }
  EXPECT_EQ(platform::RefusedFile({Db(), EINVAL}).Text(),
            Db().string() + " refused (not a regular file)");
}

TEST_F(DatabaseFilesTest, CheckDatabaseFiles_AcceptsRegularFilesAndMissingOnes) {
  EXPECT_FALSE(platform::CheckDatabaseFiles(Db()));
  std::ofstream(Db()) << "";
  std::ofstream(Db().string() + "-wal") << "";
  EXPECT_FALSE(platform::CheckDatabaseFiles(Db()));
}

// A FIFO that appears at the journal after the check: SQLite's look into the journal (opened
// read-only, which on a FIFO waits for a writer) fails instead of waiting for ever, and a
// database without one still works.
TEST_F(DatabaseFilesTest, SqliteOpensDoNotWaitOnAFifo) {
  ASSERT_FALSE(platform::CheckDatabaseFiles(Db()));
  auto exec = [](const fs::path& file, const char* sql) {
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    return rc;
  };
  ASSERT_EQ(exec(Db(), "CREATE TABLE t(a); INSERT INTO t VALUES(1);"), SQLITE_OK);
  const fs::path journal = Db().string() + "-journal";
  ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0);
  EXPECT_NE(exec(Db(), "PRAGMA journal_mode=WAL; SELECT * FROM t;"), SQLITE_OK);
  EXPECT_TRUE(fs::is_fifo(journal));
  fs::remove(journal);
  EXPECT_EQ(exec(Db(), "PRAGMA journal_mode=WAL; INSERT INTO t VALUES(2);"), SQLITE_OK);
}

}  // namespace
