// The client's parameter sets and their precedence, as the requests reach the transport.
#include "telvor_sdk/report/telvor_client.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "telvor_sdk/report/telvor_log.h"
#include "telvor_sdk/report/transport_mgr.h"
#include "telvor_sdk/report/utf8_repair.h"
#include "tests/support/test_util/scoped_env.h"
#include "tests/support/test_util/scoped_machine_root.h"
#include "tests/support/test_util/temp_dir.h"

namespace {

// The observer collects every request handed to the transport, so each test checks the parameters
// exactly as they were queued.
class TelvorClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Telvor::SetLogOff(true);  // no debug log beside the test program
    // temp_ is declared before root_env_, so the directory exists before the machine root points
    // at it. Members are destroyed in reverse order, so the root is dropped before the directory
    // goes.
    root_env_.emplace(temp_.path());
    TransportMgr::GetInstance().SetObserver(
        [this](const TelvorRequest& request) { sent_.push_back(request); });
  }
  void TearDown() override {
    // The observer captures this fixture. Clearing it keeps later requests from being pushed into
    // a vector that has already been destroyed. The volatile providers are static, so they are
    // reset too.
    TransportMgr::GetInstance().SetObserver({});
    TelvorClient::set_volatile_params({});
  }

  test_support::TempDir temp_{"telvor-client"};
  std::optional<test_support::ScopedMachineRoot> root_env_;
  std::vector<TelvorRequest> sent_;
};

TEST(Utf8Repair, ValidityTable) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"plain", true},
      {std::string("a\0b", 3), true},        // a zero byte is a character
      {"\xC0\x80", true},                    // C0 starts a two-byte sequence here
      {"\xE0\x80\x80", false},               // E0 needs A0-BF next
      {"\xE0\xA0\x80", true},
      {"\xED\xA0\x80", false},               // no surrogates
      {"\xF0\x90\x80\x80", true},
      {"\xF4\x90\x80\x80", false},           // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\x80", false},
      {"\xE4\xB8", false},                   // cut short
      {"\xE4\xB8\xAD\xE6\x96\x87", true},    // 中文
  };
  for (const Case& c : cases) {
    // PrintToString shows the invalid bytes escaped in the failure message.
    EXPECT_EQ(utils::IsValidUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
  }
}

TEST(Utf8Repair, InvalidTextIsReadInTheAnsiCodePage) {
  test_support::ScopedEnv acp("MIROLAN_ACP", "GBK");
  // Text that is not valid UTF-8 is reread in the code page MIROLAN_ACP names. Here the four GBK
  // bytes decode to two characters.
  EXPECT_EQ(utils::ToValidUtf8("\xD6\xD0\xCE\xC4"), "中文");
  // IsValidUtf8 accepts C0 80, so it is returned unchanged and not reread as GBK.
  EXPECT_EQ(utils::ToValidUtf8("\xC0\x80"), "\xC0\x80") << "valid as it is";
  EXPECT_EQ(utils::ToValidUtf8(""), "");
}

// Common parameters override the event's own values. seq, report_count and event_time are always
// set by the client, and volatile providers override everything else. Keys the client does not
// set, such as "mine", stay as the event gave them.
TEST_F(TelvorClientTest, Precedence_EventThenCommonThenClientFieldsThenVolatile) {
  TelvorClient::set_common_params({{"exp_id", "from-registry"}, {"A3", "given-device"}});
  TelvorClient::set_volatile_params({{"client_type", [] { return std::string("4"); }}});
  TelvorClient::Report("dt_clck", {{"exp_id", "from-event"},
                                   {"seq", "99"},
                                   {"report_count", "7"},
                                   {"event_time", "1"},
                                   {"client_type", "event"},
                                   {"mine", "kept"}});
  ASSERT_EQ(sent_.size(), 1u);
  const auto& params = sent_[0].params_;
  EXPECT_EQ(params.at("exp_id"), "from-registry");
  EXPECT_EQ(params.at("A3"), "given-device") << "a given A3 is kept";
  EXPECT_NE(params.at("seq"), "99");
  EXPECT_EQ(params.at("report_count"), "0");
  EXPECT_NE(params.at("event_time"), "1");
  // event_time is taken from the request's own time field, not from the event's parameters.
  EXPECT_EQ(params.at("event_time"), std::to_string(sent_[0].event_time_));
  EXPECT_EQ(params.at("client_type"), "4");
  EXPECT_EQ(params.at("mine"), "kept");
  EXPECT_EQ(params.at("event_code"), "dt_clck");
  EXPECT_EQ(params.at("log_version"), "1.1.2.1");
  EXPECT_EQ(params.at("log_id").size(), 36u);
  EXPECT_FALSE(sent_[0].packed_.empty());
  EXPECT_EQ(sent_[0].priority_, 0);
}

TEST_F(TelvorClientTest, SeqCountsUpByOneAndValuesAreRepaired) {
  test_support::ScopedEnv acp("MIROLAN_ACP", "GBK");
  TelvorClient::Report("a", {{"bad", "\xD6\xD0"}});
  TelvorClient::Report("b", {});
  ASSERT_EQ(sent_.size(), 2u);
  // seq goes up by exactly one between consecutive reports.
  EXPECT_EQ(std::stoll(sent_[1].params_.at("seq")), std::stoll(sent_[0].params_.at("seq")) + 1);
  EXPECT_EQ(sent_[0].params_.at("bad"), "中");
}

TEST_F(TelvorClientTest, AnEmptyEventCodeIsNotQueued) {
  // An empty event code never reaches the transport, so the observer sees nothing.
  TelvorClient::Report("", {{"k", "v"}});
  EXPECT_TRUE(sent_.empty());
}

TEST_F(TelvorClientTest, EveryVolatileProviderIsAskedOncePerEvent) {
  int calls = 0;
  // The counter rises once for each event, so it shows the provider is called once per report and
  // never reused from an earlier one.
  TelvorClient::set_volatile_params({{"n", [&calls] { return std::to_string(++calls); }}});
  TelvorClient::Report("a", {});
  TelvorClient::Report("b", {});
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[0].params_.at("n"), "1");
  EXPECT_EQ(sent_[1].params_.at("n"), "2");
}

}  // namespace
