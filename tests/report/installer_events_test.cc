// The installer's usage events as they reach the transport: the installer parameters start-up
// hands in, and what the callers pass about the run.
#include "report/installer_events.h"

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "telvor_sdk/report/transport_mgr.h"
#include "tests/support/test_util/scoped_env.h"
#include "tests/support/test_util/scoped_machine_root.h"
#include "tests/support/test_util/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using report::Params;

// Each test runs in a fresh machine root and collects every request the transport singleton sends,
// in order.
class InstallerEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path();
    ASSERT_FALSE(root_.empty());
    // The machine root is held in an optional so it can be made here, after the temp folder
    // exists, and undone in TearDown.
    root_env_.emplace(root_);
    TransportMgr::GetInstance().SetObserver([this](const TelvorRequest& request) {
      sent_.push_back({request.event_code_, request.params_});
    });
  }
  void TearDown() override {
    // The observer and the installer parameters live in singletons, so they are cleared here; the
    // defaults test depends on no earlier parameters surviving.
    TransportMgr::GetInstance().SetObserver({});
    report::SetInstallerParams({});
    root_env_.reset();
  }

  // Parameters with every member away from its default.
  static report::InstallerParams SomeInstaller() {
    report::InstallerParams installer;
    installer.app_id = "com.example.game";
    installer.app_type = -2;
    installer.channel_id = 4000000000u;
    installer.build_id = 17;
    installer.version = "3.1.0.4";
    installer.from_source = R"({"channel_id":5})";
    installer.new_install = false;
    installer.experiment_id = [] { return std::string("exp"); };
    return installer;
  }

  // The keys SomeInstaller must produce: apptype -2 prints as the unsigned 32-bit value 4294967296
  // - 2 = 4294967294, and new_install false prints as "0".
  static Params SomeInstallerKeys() {
    return {{"appid", "com.example.game"},
            {"apptype", "4294967294"},
            {"channel_id", "4000000000"},
            {"build_id", "17"},
            {"installer_version", "3.1.0.4"},
            {"from_source", R"({"channel_id":5})"},
            {"new_install", "0"},
            {"exp_id", "exp"}};
  }

  // The parameters of the one event `name` sent, without the client's own fields.
  Params OnlyEvent(const std::string& name) {
    std::vector<Params> events;
    for (const auto& [code, params] : sent_) {
      if (code == name) events.push_back(params);
    }
    if (events.size() != 1u) {
      ADD_FAILURE() << "expected one " << name << " event, have " << events.size();
      return {};
    }
    for (const char* key : {"event_time", "event_code", "seq", "log_version", "log_id",
                            "report_count"}) {
      EXPECT_EQ(events[0].erase(key), 1u) << key;
    }
    return events[0];
  }

  test_support::TempDir temp_{"mirolan-report"};
  fs::path root_;
  std::optional<test_support::ScopedMachineRoot> root_env_;
  std::vector<std::pair<std::string, Params>> sent_;  // (code, parameters) as the transport got them
};

// With no parameters handed in, every key is still written: empty texts, zero numbers, and
// new_install "1".
TEST_F(InstallerEventsTest, AddCommonParams_DefaultsUntilStartUpHandsTheParametersIn) {
  Params params;
  report::AddCommonParams(params);
  EXPECT_EQ(params, (Params{{"appid", ""},
                            {"apptype", "0"},
                            {"channel_id", "0"},
                            {"build_id", "0"},
                            {"installer_version", ""},
                            {"from_source", ""},
                            {"new_install", "1"},
                            {"exp_id", ""}}));
}

// AddCommonParams overwrites the earlier appid and leaves keys it does not own, such as state, in
// place.
TEST_F(InstallerEventsTest, AddCommonParams_ReplacesKeysAndKeepsTheOthers) {
  report::SetInstallerParams(SomeInstaller());
  Params params{{"appid", "earlier"}, {"state", "start"}};
  report::AddCommonParams(params);
  Params expected = SomeInstallerKeys();
  expected["state"] = "start";
  EXPECT_EQ(params, expected);
}

// The experiment id callback is called on every AddCommonParams, not once when the parameters are
// set, so a value learnt later reaches later events.
TEST_F(InstallerEventsTest, AddCommonParams_AsksForTheExperimentIdAtEveryEvent) {
  std::string experiment;
  report::InstallerParams installer = SomeInstaller();
  installer.experiment_id = [&] { return experiment; };
  report::SetInstallerParams(installer);
  Params before;
  report::AddCommonParams(before);
  experiment = "learnt-later";
  Params after;
  report::AddCommonParams(after);
  EXPECT_EQ(before.at("exp_id"), "");
  EXPECT_EQ(after.at("exp_id"), "learnt-later");
}

// The record holds an error code, four detail codes and three messages, each written as its own
// numbered key.
TEST_F(InstallerEventsTest, ReportInstallError_TheCallersRecordComponentAndDuration) {
  report::SetInstallerParams(SomeInstaller());
  const ErrorRecord error{7, {1, -2, 3, 4}, {"http://x/a.7z", "0123", "third"}};
  // duration_time is the ticks divided by 10000 with the remainder dropped: 123456789 gives 12345;
  // the extra key passes through.
  report::ReportInstallError(error, "MirolanStore", Ticks{123'456'789}, {{"extra", "kept"}});
  Params expected = SomeInstallerKeys();
  expected.insert({{"page_id", "popup_install"},
                   {"card_id", "installing_card"},
                   {"current_component", "MirolanStore"},
                   {"error_code", "7"},
                   {"detail_code_0", "1"},
                   {"detail_code_1", "-2"},
                   {"detail_code_2", "3"},
                   {"detail_code_3", "4"},
                   {"error_message", "http://x/a.7z"},
                   {"error_message_1", "0123"},
                   {"error_message_2", "third"},
                   {"duration_time", "12345"},
                   {"extra", "kept"}});
  EXPECT_EQ(OnlyEvent("dt_error"), expected);
}

TEST_F(InstallerEventsTest, ReportInstallerUpdate_StepResultAndTheInstallerParameters) {
  report::SetInstallerParams(SomeInstaller());
  // Step 1 and a false result become "1" and "0" beside the installer keys.
  report::ReportInstallerUpdate(1, false);
  Params expected = SomeInstallerKeys();
  expected["update_step"] = "1";
  expected["result"] = "0";
  EXPECT_EQ(OnlyEvent("installer_update"), expected);
}

// The card builders, as (event, card, element, extra keys) rows without the installer keys.
struct CardEvent {
  std::string event;
  std::string card;
  std::string element;
  Params extra;
  bool operator==(const CardEvent&) const = default;
};

// Every row also carries the installer keys and the client's fields.
std::vector<CardEvent> CardEvents(const std::vector<std::pair<std::string, Params>>& sent) {
  std::vector<CardEvent> rows;
  for (const auto& [code, params] : sent) {
    EXPECT_EQ(params.at("page_id"), "popup_install");
    for (const char* key : {"appid", "apptype", "channel_id", "build_id", "installer_version",
                            "from_source", "new_install", "exp_id", "event_time", "event_code",
                            "seq", "log_version", "log_id", "report_count"}) {
      EXPECT_EQ(params.count(key), 1u) << code << ": " << key;
    }
    CardEvent row{code, params.at("card_id"), params.at("element_id"), {}};
    for (const char* key : {"setup", "legacy", "source_card_id", "error_code", "duration_time"}) {
      if (params.count(key)) row.extra[key] = params.at(key);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The first flag of each card builder picks between dt_imp and dt_imp_end, as the rows show; the
// start card alone sends four events.
TEST_F(InstallerEventsTest, CardBuilders_OneEventPerElementWithTheirKeys) {
  report::InstallerParams installer = SomeInstaller();
  // new_install is set true here, unlike SomeInstaller.
  installer.new_install = true;
  report::SetInstallerParams(installer);
  report::ReportInstallStartCard(true, false);
  report::ReportCustomInstallCard(false, {true, false, true});
  report::ReportInstallingCard(true);
  report::ReportInstallCompleteCard(true, true, Ticks{25'000});
  report::ReportQuitInstallCard(false, "installing_card", -3);
  report::ReportClickLegacy("install_complete_card", "complete_btn", false);
  report::ReportClickWithSource("quit_install_card", "cancel_btn", "install_start_card");
  // 50000 ticks give duration_time "5", and 25000 above give "2", by the same division as in
  // ReportInstallError.
  report::ReportClickWithError("quit_install_card", "confirm_btn", "installing_card", 2,
                               Ticks{50'000});
  const std::vector<CardEvent> expected = {
      {"dt_imp", "install_start_card", "install_btn", {}},
      {"dt_imp", "install_start_card", "authorize_option", {{"setup", "disable"}}},
      {"dt_imp", "install_start_card", "terms_label", {}},
      {"dt_imp", "install_start_card", "expand_btn", {}},
      {"dt_imp_end", "custom_install_card", "start_menu_option", {{"setup", "enable"}}},
      {"dt_imp_end", "custom_install_card", "desktop_link_option", {{"setup", "disable"}}},
      {"dt_imp_end", "custom_install_card", "auto_start_option", {{"setup", "enable"}}},
      {"dt_imp", "installing_card", "close_btn", {{"legacy", "0"}}},
      {"dt_imp", "installing_card", "mini_btn", {{"legacy", "0"}}},
      {"dt_imp", "install_complete_card", "close_btn", {{"legacy", "1"}, {"duration_time", "2"}}},
      {"dt_imp", "install_complete_card", "mini_btn", {{"legacy", "1"}, {"duration_time", "2"}}},
      {"dt_imp", "install_complete_card", "complete_btn",
       {{"legacy", "1"}, {"duration_time", "2"}}},
      {"dt_imp_end", "quit_install_card", "close_btn",
       {{"source_card_id", "installing_card"}, {"error_code", "-3"}}},
      {"dt_imp_end", "quit_install_card", "confirm_btn",
       {{"source_card_id", "installing_card"}, {"error_code", "-3"}}},
      {"dt_imp_end", "quit_install_card", "cancel_btn",
       {{"source_card_id", "installing_card"}, {"error_code", "-3"}}},
      {"dt_clck", "install_complete_card", "complete_btn", {{"legacy", "0"}}},
      {"dt_clck", "quit_install_card", "cancel_btn", {{"source_card_id", "install_start_card"}}},
      {"dt_clck", "quit_install_card", "confirm_btn",
       {{"source_card_id", "installing_card"}, {"error_code", "2"}, {"duration_time", "5"}}},
  };
  // The comparison is over a vector, so the order of events counts as well as their contents.
  EXPECT_EQ(CardEvents(sent_), expected);
}

// A run that found the product installed says nothing of a duration on the complete card.
TEST_F(InstallerEventsTest, CompleteCard_NoDurationWhenTheProductWasInstalledBefore) {
  report::SetInstallerParams(SomeInstaller());  // new_install false
  // new_install is false, and no row may carry duration_time even though ticks are passed.
  report::ReportInstallCompleteCard(false, false, Ticks{25'000});
  for (const CardEvent& row : CardEvents(sent_)) {
    EXPECT_EQ(row.event, "dt_imp_end");
    EXPECT_EQ(row.extra, (Params{{"legacy", "0"}}));
  }
}

}  // namespace
