// The engine's status updates: only waiting records change, each is saved and announced twice
// (global, then local channel) as message 80001 to client 20001.
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/ipc/ipc.h"
#include "src/impl/install_state_table.h"
#include "src/impl/install_state_update.h"
#include "tests/src/impl/impl_test_env.h"
#include "tests/src/impl/peer_process.h"
#include "tests/support/ipc_recorder/ipc_recorder.h"

namespace impl_test {
namespace {

using app_manager::InstallState;
using mirolan::SaveInstallState;
using mirolan::UpdateInstallState;
using nlohmann::json;

// Fixture on a prepared machine environment. Rows are written and read by the separate peer
// process, so the test sees the database as another process does, and ipc_ keeps every packet the
// code under test sends, each flagged as global or local.
class UpdateTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
  }
  // The same database path the peer and the code under test use; the missing-database test deletes
  // its folder and then checks that this file reappears.
  std::string Db() {
    return (platform::PathFromWide(ProductEnv::Instance().DbDir()) / "install_states.db")
        .string();
  }
  // A row as the store writes it.
  void Put(const std::string& pkgname, const json& extra) {
    // A complete row with engineProgress true. json::update then overrides or adds the top-level
    // keys in extra, so a test can set installing_market or source. The peer REPLACEs by package
    // name, so putting the same name twice keeps only the second record.
    json record = {{"pkgname", pkgname},        {"actualPkgname", pkgname + ".real"},
                   {"gameType", 3},             {"percent", "1.0"},
                   {"status", "wait"},          {"completedLength", "7"},
                   {"totalLength", "9"},        {"downloadSpeed", "1KB/s"},
                   {"engineProgress", true}};
    record.update(extra);
    int status = -1;
    RunPeer({Db(), "put", pkgname, record.dump()}, &status);
    ASSERT_EQ(status, 0);
  }
  // The stored JSON of every row, by package name.
  std::map<std::string, json> Rows() {
    // Parses the peer's "name<TAB>json" dump lines. Keying by name drops the table's id order, and
    // a repeated name keeps the last line.
    std::map<std::string, json> rows;
    std::istringstream dump(RunPeer({Db(), "dump"}));
    for (std::string line; std::getline(dump, line);) {
      const size_t tab = line.find('\t');
      rows[line.substr(0, tab)] = json::parse(line.substr(tab + 1));
    }
    return rows;
  }

  test_support::IpcRecorder ipc_;
};

TEST_F(UpdateTest, OnlyRecordsWaitingForTheInstallationChange) {
  // Four cases: flagged with a source, flagged without one, flagged false with a source, and no
  // flag at all.
  Put("waiting", {{"installing_market", true}, {"source", "banner"}});
  Put("waiting-no-source", {{"installing_market", true}});
  Put("not-waiting", {{"installing_market", false}, {"source", "s"}});
  Put("unmarked", json::object());
  const std::map<std::string, json> before = Rows();

  // 42.5f becomes "42.500000", six decimal places; the two length texts are stored as given.
  UpdateInstallState("active", 42.5f, "1024", "4096");

  const std::map<std::string, json> after = Rows();
  EXPECT_EQ(after.at("not-waiting"), before.at("not-waiting"));
  EXPECT_EQ(after.at("unmarked"), before.at("unmarked"));
  // Only these four fields change; downloadSpeed, source, actualPkgname and the flag keep their
  // stored values.
  json expected = before.at("waiting");
  expected["status"] = "active";
  expected["percent"] = "42.500000";
  expected["completedLength"] = "1024";
  expected["totalLength"] = "4096";
  EXPECT_EQ(after.at("waiting"), expected);
  // A key absent before stays absent, and untouched fields of this row keep their values.
  EXPECT_FALSE(after.at("waiting-no-source").contains("source"));
  EXPECT_EQ(after.at("waiting-no-source").at("installing_market"), true);
  EXPECT_EQ(after.at("waiting-no-source").at("actualPkgname"), "waiting-no-source.real");

  const std::vector<test_support::SentPacket> sent = ipc_.Sent();
  // Four packets: the two flagged records, each sent on two channels.
  ASSERT_EQ(sent.size(), 4u);
  std::vector<std::string> announced;
  for (size_t i = 0; i < sent.size(); ++i) {
    const ipc::IpcPacket& packet = sent[i].packet;
    // Even indices are global and odd ones local, so each record's pair is adjacent.
    EXPECT_EQ(sent[i].global, i % 2 == 0) << "global first, then local";
    EXPECT_EQ(packet.to, 20001);
    EXPECT_EQ(packet.msg_id, 80001);
    EXPECT_EQ(packet.handle_self_ipc, false);
    // Each payload equals the row as stored after the update, so what is announced matches what
    // was saved.
    EXPECT_EQ(packet.data, after.at(packet.data.at("pkgname").get<std::string>()));
    announced.push_back(packet.data.at("pkgname").get<std::string>());
  }
  EXPECT_EQ(announced[0], announced[1]) << "one packet, sent on both channels";
  EXPECT_EQ(announced[2], announced[3]);
}

// The same row is updated once per case. Both 0.0f and -0.0f give an empty text, and every other
// value is written with six decimals.
TEST_F(UpdateTest, PercentText) {
  Put("w", {{"installing_market", true}});
  const std::vector<std::pair<float, std::string>> cases = {
      {42.5f, "42.500000"}, {0.0f, ""}, {100.0f, "100.000000"}, {0.25f, "0.250000"},
      {-0.0f, ""},
  };
  for (const auto& [percent, text] : cases) {
    SCOPED_TRACE(percent);
    UpdateInstallState("active", percent, "1", "2");
    EXPECT_EQ(Rows().at("w").at("percent"), text);
  }
}

// The empty length texts are written as given, and downloadSpeed is left unchanged.
TEST_F(UpdateTest, StatusFromTheFlowEmptiesTheProgressTexts) {
  Put("w", {{"installing_market", true}});
  UpdateInstallState("Installing", 0, "", "");
  const json row = Rows().at("w");
  EXPECT_EQ(row.at("status"), "Installing");
  EXPECT_EQ(row.at("percent"), "");
  EXPECT_EQ(row.at("completedLength"), "");
  EXPECT_EQ(row.at("totalLength"), "");
  EXPECT_EQ(row.at("downloadSpeed"), "1KB/s");
}

TEST_F(UpdateTest, NoWaitingRecordMeansNoWriteAndNoMessage) {
  Put("a", {{"installing_market", false}});
  Put("b", json::object());
  const std::map<std::string, json> before = Rows();
  UpdateInstallState("complete", 0, "", "");
  EXPECT_EQ(Rows(), before);
  EXPECT_TRUE(ipc_.Sent().empty());
}

// The broken row lacks only engineProgress. Its presence stops the update of the valid row "w" as
// well, so nothing is written and nothing is sent.
TEST_F(UpdateTest, RowWithoutEngineProgressMakesTheUpdateANoOp) {
  Put("w", {{"installing_market", true}});
  json broken = {{"pkgname", "broken"}, {"actualPkgname", ""}, {"gameType", 1},
                 {"percent", ""},       {"status", "x"},       {"completedLength", ""},
                 {"totalLength", ""},   {"downloadSpeed", ""}, {"installing_market", true}};
  RunPeer({Db(), "put", "broken", broken.dump()});
  const std::map<std::string, json> before = Rows();
  UpdateInstallState("active", 10, "1", "2");
  EXPECT_EQ(Rows(), before);
  EXPECT_TRUE(ipc_.Sent().empty());
}

// With the database folder gone, the update recreates the file; the dump then prints no rows.
TEST_F(UpdateTest, MissingDatabaseIsCreatedWithItsTableAndNothingIsAnnounced) {
  fs::remove_all(platform::PathFromWide(ProductEnv::Instance().DbDir()));
  UpdateInstallState("INIT", 0, "", "");
  EXPECT_TRUE(fs::is_regular_file(Db()));
  EXPECT_EQ(RunPeer({Db(), "dump"}), "");
  EXPECT_TRUE(ipc_.Sent().empty());
}

// A directory occupies the database file's name. The record is still announced twice, global
// first, with its JSON form as the payload.
TEST_F(UpdateTest, SaveInstallState_AnnouncesEvenWhenTheWriteFails) {
  // A folder where the database file belongs: the table cannot be opened.
  fs::create_directories(Db());
  InstallState record;
  record.pkgname = "p";
  record.installing_market = true;
  SaveInstallState(record);
  const std::vector<test_support::SentPacket> sent = ipc_.Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].global);
  EXPECT_FALSE(sent[1].global);
  EXPECT_EQ(sent[0].packet.data, json(record));
}

}  // namespace
}  // namespace impl_test
