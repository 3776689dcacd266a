// The app-install table on a real database file, shared with a second process.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/impl/install_state_table.h"
#include "tests/src/impl/impl_test_env.h"
#include "tests/src/impl/peer_process.h"

namespace impl_test {
namespace {

using app_manager::InstallState;
using app_manager::InstallStateTable;

// Each test uses install_states.db in the product's db folder, the file InstallStateTable opens,
// so peer processes given Db() read and write the same rows as the table.
class TableTest : public MachineTest {
 protected:
  fs::path DbPath() {
    return platform::PathFromWide(ProductEnv::Instance().DbDir()) / "install_states.db";
  }
  std::string Db() { return DbPath().string(); }
};

// Only pkgname and status are set; every other member keeps InstallState's defaults, which is
// enough for Save and for the peer's dump to find the row.
InstallState Record(const std::string& pkgname, const std::string& status) {
  InstallState state;
  state.pkgname = pkgname;
  state.status = status;
  return state;
}

TEST_F(TableTest, Open_CreatesMissingFolderFileAndTableInWalMode) {
  const fs::path db_dir = DbPath().parent_path();
  // Removing the whole db folder, not just the file, checks that Open creates the folder as well
  // as the database and its table.
  fs::remove_all(db_dir);
  InstallStateTable table;
  EXPECT_EQ(table.DbName(), L"install_states.db");
  EXPECT_EQ(db_dir.filename(), "db");
  table.Open();
  ASSERT_TRUE(table.IsOpen());
  EXPECT_TRUE(fs::is_regular_file(DbPath()));
  // The peer opens its own connection and reads the journal mode, so WAL must be stored in the
  // file itself, not only set on the table's connection.
  EXPECT_EQ(RunPeer({Db(), "mode"}), "wal\n");
  EXPECT_TRUE(table.LoadAll().empty());
}

TEST_F(TableTest, Open_FailureLeavesNoDatabaseAndEverythingQuiet) {
  // A folder where the database file belongs cannot be opened as a database.
  fs::create_directories(DbPath());
  InstallStateTable table;
  table.Open();
  EXPECT_FALSE(table.IsOpen());
  // A table that failed to open refuses Save with false and gives an empty LoadAll instead of
  // failing.
  EXPECT_FALSE(table.Save(Record("p", "s")));
  EXPECT_TRUE(table.LoadAll().empty());
}

TEST_F(TableTest, SaveReplacesTheRowOfTheSamePackageAndTheStoreSeesIt) {
  {
    // The table is closed at the end of this block, before the peer dumps the file.
    InstallStateTable table;
    table.Open();
    ASSERT_TRUE(table.Save(Record("a", "INIT")));
    ASSERT_TRUE(table.Save(Record("b", "INIT")));
    ASSERT_TRUE(table.Save(Record("a", "Installed")));
  }
  const std::string dump = RunPeer({Db(), "dump"});
  // find and rfind agree only when "a\t{" occurs once, so the second save of "a" replaced its row
  // instead of adding one.
  EXPECT_EQ(dump.find("a\t{"), dump.rfind("a\t{")) << dump;
  EXPECT_NE(dump.find(R"("pkgname":"a","status":"Installed")"), std::string::npos) << dump;
  InstallStateTable table;
  table.Open();
  const std::vector<InstallState> all = table.LoadAll();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].pkgname, "b");  // REPLACE gives the replaced row a new id
  EXPECT_EQ(all[1].status, "Installed");
}

TEST_F(TableTest, LoadAll_ReadsTheStoresRowsWithDefaultsForAbsentOptionalMembers) {
  // The row is written by the peer alone, so the db folder must already be there.
  ASSERT_TRUE(fs::exists(platform::PathFromWide(ProductEnv::Instance().DbDir())));
  int status = -1;
  // The stored text has no installing_market and no source; the loaded record must then hold
  // installing_market equal to false and no source.
  RunPeer({Db(), "put", "x",
           R"({"pkgname":"x","actualPkgname":"","gameType":1,"percent":"","status":"s",)"
           R"("completedLength":"","totalLength":"","downloadSpeed":"","engineProgress":false})"},
          &status);
  ASSERT_EQ(status, 0);
  InstallStateTable table;
  table.Open();
  const std::vector<InstallState> all = table.LoadAll();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].installing_market, false);
  EXPECT_FALSE(all[0].source.has_value());
  EXPECT_EQ(all[0].gameType, 1);
}

TEST_F(TableTest, LoadAll_OneUnreadableRowHidesAllRecords) {
  {
    InstallStateTable table;
    table.Open();
    ASSERT_TRUE(table.Save(Record("good", "INIT")));
  }
  // Not JSON, a record missing most required members, and one missing only engineProgress; each
  // makes LoadAll return nothing, the good row included.
  const std::vector<std::string> bad_rows = {
      "not json",
      R"({"pkgname":"y"})",
      R"({"pkgname":"y","actualPkgname":"","gameType":1,"percent":"","status":"s",)"
      R"("completedLength":"","totalLength":"","downloadSpeed":""})",
  };
  for (const std::string& row : bad_rows) {
    SCOPED_TRACE(row);
    RunPeer({Db(), "put", "y", row});
    InstallStateTable table;
    table.Open();
    EXPECT_TRUE(table.LoadAll().empty());
  }
}

// The store holds the write lock while the installer saves: the save waits for it and lands.
TEST_F(TableTest, Save_WaitsForTheStoresWriteLockInsteadOfLosingTheRecord) {
  {
    InstallStateTable table;
    table.Open();
  }
  // The peer takes the write lock and keeps it 800 ms; waiting for its "held" line makes sure the
  // lock is taken before Save starts.
  PeerProcess holder({Db(), "hold", "800"});
  ASSERT_EQ(holder.ReadLine(), "held");
  InstallStateTable table;
  table.Open();
  ASSERT_TRUE(table.IsOpen());
  // Save must wait out the peer's lock and then succeed, not give up on a busy database.
  EXPECT_TRUE(table.Save(Record("during-lock", "active")));
  EXPECT_EQ(holder.Wait(), 0);
  EXPECT_NE(RunPeer({Db(), "dump"}).find("during-lock\t"), std::string::npos);
}

}  // namespace
}  // namespace impl_test
