// The app-install record and its JSON form.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/impl/install_state.h"

namespace {

using app_manager::InstallState;
using nlohmann::json;

// Every member set, both optional ones included; parsed once and shared, so each test copies it
// before changing anything.
const json& FullRecord() {
  static const json record = json::parse(R"({
    "pkgname": "com.example.game", "actualPkgname": "com.example.game.real", "gameType": 2,
    "percent": "10.5", "status": "waiting", "completedLength": "100", "totalLength": "1000",
    "downloadSpeed": "12KB/s", "engineProgress": true, "installing_market": true,
    "source": "banner"})");
  return record;
}

TEST(InstallStateJson, RoundTripKeepsEveryMember) {
  const InstallState state = FullRecord().get<InstallState>();
  EXPECT_EQ(state.pkgname, "com.example.game");
  EXPECT_EQ(state.actualPkgname, "com.example.game.real");
  EXPECT_EQ(state.gameType, 2);
  EXPECT_EQ(state.downloadSpeed, "12KB/s");
  EXPECT_TRUE(state.engineProgress);
  EXPECT_EQ(state.installing_market, true);
  EXPECT_EQ(state.source, "banner");
  // Writing the record back gives JSON equal to the input, which nlohmann compares without regard
  // to key order, so no member was dropped or renamed.
  EXPECT_EQ(json(state), FullRecord());
}

TEST(InstallStateJson, OptionalMembersAreWrittenOnlyWhenPresent) {
  InstallState state;
  state.pkgname = "p";
  // A default record leaves out installing_market and source entirely; the keys come out sorted,
  // as nlohmann's object map keeps them.
  EXPECT_EQ(app_manager::DumpInstallState(state),
            R"({"actualPkgname":"","completedLength":"","downloadSpeed":"",)"
            R"("engineProgress":false,"gameType":0,"percent":"","pkgname":"p","status":"",)"
            R"("totalLength":""})");
  // Once set, even to false and to an empty string, both are written: presence decides, not value.
  state.installing_market = false;
  state.source = "";
  const json written = json(state);
  EXPECT_EQ(written.at("installing_market"), false);
  EXPECT_EQ(written.at("source"), "");
}

TEST(InstallStateJson, AbsentOptionalMembersKeepWhatTheRecordHeld) {
  json text = FullRecord();
  text.erase("installing_market");
  text.erase("source");
  InstallState state;
  // The value set beforehand must survive reading a record that lacks the key.
  state.installing_market = false;
  text.get_to(state);
  EXPECT_EQ(state.installing_market, false);
  EXPECT_FALSE(state.source.has_value());
}

TEST(InstallStateJson, RequiredMembersMustBeThereWithTheirOwnType) {
  struct Case {
    const char* key;
    json value;  // null: the member is removed
  };
  const std::vector<Case> cases = {
      {"pkgname", nullptr},        {"engineProgress", nullptr}, {"gameType", nullptr},
      {"pkgname", 5},              {"percent", 42.5},           {"status", false},
      {"gameType", "2"},           {"gameType", 2.5},           {"gameType", true},
      {"engineProgress", 1},       {"engineProgress", "true"},  {"installing_market", 1},
      {"installing_market", nullptr /* replaced below by JSON null */},
      {"source", 3},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << c.key << " " << c.value.dump());
    json text = FullRecord();
    // A null value means the member is removed, except for installing_market, where JSON null is
    // written in and must also be refused.
    if (c.value.is_null() && std::string(c.key) != "installing_market") {
      text.erase(c.key);
    } else {
      text[c.key] = c.value;
    }
    InstallState state;
    // Every case lacks a required member or gives one the wrong JSON type, such as 2.5 or true for
    // gameType or 1 for engineProgress, and reading must throw.
    EXPECT_THROW(text.get_to(state), json::exception);
  }
  InstallState state;
  EXPECT_THROW(json::array().get_to(state), json::exception);
}

TEST(InstallStateJson, BrokenUtf8IsRepairedWhenWritten) {
  InstallState state;
  state.pkgname = "bad\xff";
  // The byte 0xff is not valid UTF-8; the dump puts U+FFFD (EF BF BD) in its place instead of
  // throwing.
  EXPECT_NE(app_manager::DumpInstallState(state).find("bad\xef\xbf\xbd"), std::string::npos);
}

}  // namespace
