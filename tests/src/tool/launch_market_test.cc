// Hand-over to the store through the recording stand-in "MirolanStore.exe", installed where the
// product keeps the store application: the exact argument vector of each command.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/tool/launch_market.h"
#include "tests/src/tool/installed_store.h"
#include "tests/src/tool/store_record.h"

namespace tool_test {
namespace {

namespace fs = std::filesystem;
using mirolan::DirectlyLaunchMarket;
using mirolan::GetApkChannel;
using mirolan::GetExtraInfo;
using mirolan::GetReportInfo;
using mirolan::LaunchStoreAdaptiveEnv;
using mirolan::LaunchStoreInstallAndNotice;
using mirolan::LaunchStoreInstallForApp;
using mirolan::LaunchStoreWindowActive;
using mirolan::NotifyMarketLaunch;
using mirolan::PullupType;
using nlohmann::json;

class LaunchMarketTest : public InstalledStoreTest {
 protected:
  // The arguments of the one start that `launch` makes.
  template <typename F>
  std::vector<std::string> ArgumentsOf(F launch) {
    // Counted first because the record file keeps the starts of earlier calls in the same test; in
    // the loops below, the second case finds one record already there.
    const size_t before = StoreRecords(record_).size();
    launch();
    const std::vector<json> records = WaitForStoreRecords(record_, before + 1);
    // Both fewer and more records fail here. Returning an empty vector makes the caller's
    // comparison fail too, instead of reading a wrong record. Example: before 1 and 3 records
    // reports 2 more.
    if (records.size() != before + 1) {
      ADD_FAILURE() << "expected exactly one more start, have " << records.size() - before;
      return {};
    }
    EXPECT_EQ(records.back().at("program"), "MirolanStore.exe");
    return Arguments(records.back());
  }

  // The vector every command in these tests produces: source 1002, the URL after
  // --pseudo-protocol, and --silent followed by an empty value.
  static std::vector<std::string> StoreArgs(const std::string& url) {
    return {"--from", "1002", "--pseudo-protocol", url, "--silent", ""};
  }
};

// The channel id comes out 3000, not the install source's 5. report_info is the compact dump of
// the source's object, percent-encoded, so {"a":"b c"} becomes %7B%22a%22%3A%22b%20c%22%7D.
TEST_F(LaunchMarketTest, DirectlyLaunchMarket_WindowActiveWithEncodedReportInfo) {
  config_.install_source_ = R"({"report_info":{"a":"b c"},"channel_id":5})";
  struct Case {
    PullupType pullup;
    const char* silent;
  };
  // kSilent puts silent=1 into the URL and kNormal puts silent=0; the --silent switch itself stays
  // empty in both.
  for (const Case& c : {Case{PullupType::kSilent, "1"}, Case{PullupType::kNormal, "0"}}) {
    config_.pullup_type_ = static_cast<int>(c.pullup);
    EXPECT_EQ(ArgumentsOf([&] { DirectlyLaunchMarket(config_); }),
              StoreArgs(std::string("mirolan://client/windowActive?qzp_downloader_channel_id="
                                    "3000&report_info=%7B%22a%22%3A%22b%20c%22%7D&silent=") +
                        c.silent));
  }
}

TEST_F(LaunchMarketTest, DirectlyLaunchMarket_PullupNoneStartsNothingAndLogs) {
  config_.pullup_type_ = static_cast<int>(PullupType::kNone);
  DirectlyLaunchMarket(config_);
  // A start made afterwards is the only one recorded.
  EXPECT_EQ(ArgumentsOf([] { LaunchStoreWindowActive(9, "", false); }),
            StoreArgs("mirolan://client/windowActive?qzp_downloader_channel_id=9&report_info="
                      "&silent=0"));
  // One record in all shows that the kNone call started nothing of its own.
  EXPECT_EQ(StoreRecords(record_).size(), 1u);
  EXPECT_EQ(LogLines("DirectlyLaunchMarket"),
            std::vector<std::string>{"NotifyMarketLaunch canceled.PullupType::kNone"});
}

// 4000000000 does not fit a 32-bit int and must come out unchanged. In these cases, pullup 2 or
// install priority 1 gives silent=1, and app_pullup_type=1 appears only for pullup 1 with app
// pullup 1 (pullup 0 with app pullup 2 gives 0). A source that is empty, not JSON, an array or an
// object without the keys gives empty extra_info and report_info.
TEST_F(LaunchMarketTest, NotifyMarketLaunch_AdaptiveEnvironmentForTheApp) {
  config_.app_id_ = "com.example.game";
  config_.app_type_ = -2;
  config_.channel_id_ = 4000000000u;
  struct Case {
    int pullup;
    int priority;
    int app_pullup;
    std::string source;
    std::string query;  // after "pkgname=com.example.game&game_type=-2&"
  };
  const std::vector<Case> cases = {
      {1, 0, 0, "", "extra_info=&report_info=&silent=0&app_pullup_type=0"},
      {2, 0, 0, "{}", "extra_info=&report_info=&silent=1&app_pullup_type=0"},
      {1, 1, 0, "not json", "extra_info=&report_info=&silent=1&app_pullup_type=0"},
      {1, 0, 1, "[1]", "extra_info=&report_info=&silent=0&app_pullup_type=1"},
      {0, 0, 2, R"({"extra_info":{"apk_channel":"c1"},"report_info":"r&s"})",
       "extra_info=%7B%22apk_channel%22%3A%22c1%22%7D&report_info=%22r%26s%22&silent=0"
       "&app_pullup_type=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // All four fields are set in every pass, so no case inherits the values of the one before.
    config_.pullup_type_ = c.pullup;
    config_.install_priority_ = c.priority;
    config_.app_pullup_type_ = c.app_pullup;
    config_.install_source_ = c.source;
    EXPECT_EQ(ArgumentsOf([&] { NotifyMarketLaunch(config_); }),
              StoreArgs("mirolan://app/callAppAutoAdaptiveEnv?qzp_downloader_channel_id="
                        "4000000000&pkgname=com.example.game&game_type=-2&" +
                        c.query));
  }
}

// An app id and an apk channel holding &, = and # are each encoded as one value, so the URL keeps
// only its own keys. The apk channel is read from extra_info of the install source.
TEST_F(LaunchMarketTest, InstallAndNotice_ValuesCannotAddQueryKeys) {
  config_.channel_id_ = 12;
  config_.app_id_ = "com.a&report_info=x#y";
  config_.app_type_ = 7;
  config_.install_source_ = R"({"extra_info":{"apk_channel":"ch 1&silent=0"}})";
  EXPECT_EQ(ArgumentsOf([&] { LaunchStoreInstallForApp(config_); }),
            StoreArgs("mirolan://app/installAndNoticeDownloader?qzp_downloader_channel_id=12"
                      "&pkgname=com.a%26report_info%3Dx%23y&game_type=7"
                      "&apk_channel=ch%201%26silent%3D0&silent=1"));
}

// Every text reaches the URL percent-encoded exactly once: "%" becomes "%25" and never
// "%2525", whichever hand-over carries it.
TEST_F(LaunchMarketTest, TextsAreEncodedExactlyOnce) {
  // Holds a literal %, a blank, & and =, and the two UTF-8 bytes of é. A second encoding would
  // show up as %2525, and a missing one as raw bytes.
  const std::string text = "50% a&b=c \xc3\xa9";
  const std::string once = "50%25%20a%26b%3Dc%20%C3%A9";
  config_.channel_id_ = 3;
  config_.app_id_ = text;
  config_.app_type_ = 1;
  config_.pullup_type_ = static_cast<int>(PullupType::kNormal);
  config_.install_source_ =
      json{{"extra_info", {{"apk_channel", text}}}, {"report_info", text}}.dump();
  // extra_info is an object, so its compact dump is encoded around the once-encoded text.
  // report_info is a plain string, so only its quotes add %22 on each side.
  const std::string extra_once = "%7B%22apk_channel%22%3A%22" + once + "%22%7D";
  const std::string report_once = "%22" + once + "%22";
  struct Case {
    const char* name;
    void (*launch)(const mirolan::GlobalConfig&);
    std::string url;
  };
  const std::vector<Case> cases = {
      {"window active", DirectlyLaunchMarket,
       "mirolan://client/windowActive?qzp_downloader_channel_id=3&report_info=" + report_once +
           "&silent=0"},
      {"adaptive environment", NotifyMarketLaunch,
       "mirolan://app/callAppAutoAdaptiveEnv?qzp_downloader_channel_id=3&pkgname=" + once +
           "&game_type=1&extra_info=" + extra_once + "&report_info=" + report_once +
           "&silent=0&app_pullup_type=0"},
      {"install and notice", LaunchStoreInstallForApp,
       "mirolan://app/installAndNoticeDownloader?qzp_downloader_channel_id=3&pkgname=" + once +
           "&game_type=1&apk_channel=" + once + "&silent=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ArgumentsOf([&] { c.launch(config_); }), StoreArgs(c.url));
  }
  // The commands themselves take encoded values and add no second layer.
  EXPECT_EQ(ArgumentsOf([&] { LaunchStoreWindowActive(3, once, true); }),
            StoreArgs("mirolan://client/windowActive?qzp_downloader_channel_id=3&report_info=" +
                      once + "&silent=1"));
  // Given values that are already encoded, the low-level command yields exactly the
  // install-for-app URL, so the command adds no layer of its own.
  EXPECT_EQ(ArgumentsOf([&] { LaunchStoreInstallAndNotice(3, once, 1, once); }),
            StoreArgs(cases[2].url));
  // The two false flags give silent=0 and app_pullup_type=0, matching the adaptive-environment
  // case.
  EXPECT_EQ(ArgumentsOf([&] {
              LaunchStoreAdaptiveEnv(3, once, 1, extra_once, report_once, false, false);
            }),
            StoreArgs(cases[1].url));
}

TEST_F(LaunchMarketTest, StoreThatCannotStartIsNotNoticed) {
  fs::remove(store_);
  DirectlyLaunchMarket(config_);
  NotifyMarketLaunch(config_);
  LaunchStoreInstallAndNotice(1, "p", 1, "");
  LaunchStoreInstallForApp(config_);
  EXPECT_TRUE(StoreRecords(record_).empty());
}

TEST(InstallSourceTexts, ExtraReportAndApkChannel) {
  struct Case {
    std::string source;
    std::string extra;
    std::string report;
    std::string apk_channel;
  };
  const std::vector<Case> cases = {
      {"", "", "", ""},
      {"not json", "", "", ""},
      {"[1,2]", "", "", ""},
      {"\"text\"", "", "", ""},
      {R"({"channel_id":5})", "", "", ""},
      {R"({"extra_info":{"apk_channel":"c1","x":[1, 2]}})", R"({"apk_channel":"c1","x":[1,2]})", "",
       "c1"},
      {R"({"extra_info":"{\"apk_channel\":\"c1\"}"})", R"("{\"apk_channel\":\"c1\"}")", "", ""},
      {R"({"extra_info":{"apk_channel":5}})", R"({"apk_channel":5})", "", ""},
      {R"({"extra_info":null,"report_info":{"a":"b c"}})", "null", R"({"a":"b c"})", ""},
      {R"({"report_info":"\u00e9"})", "", "\"\xc3\xa9\"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(GetExtraInfo(c.source), c.extra);
    EXPECT_EQ(GetReportInfo(c.source), c.report);
    EXPECT_EQ(GetApkChannel(c.source), c.apk_channel);
  }
}

}  // namespace
}  // namespace tool_test
