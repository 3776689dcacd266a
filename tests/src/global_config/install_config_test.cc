/*
 * Checks how nlohmann's get_to fills an InstallConfig from JSON text. An empty object leaves the
 * defaults, and a non-object value is expected to change nothing and not throw. Every known key is
 * read, and integer keys accept numbers and booleans, truncating fractions. Wrong types and values
 * outside int make the conversion throw. Each test goes through Parse and then inspects the
 * fields.
 */
#include "src/global_config/install_config.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using mirolan::InstallConfig;

// Starts from a default-constructed config, so any key the JSON lacks keeps its default. Parse and
// conversion errors propagate as exceptions, which WrongTypeOrTooLargeThrows relies on.
InstallConfig Parse(const std::string& text) {
  InstallConfig config;
  nlohmann::json::parse(text).get_to(config);
  return config;
}

TEST(InstallConfigJson, EmptyObjectKeepsFirstFourEngagedAndRestEmpty) {
  const InstallConfig c = Parse("{}");
  EXPECT_EQ(c.channel_id, 0);
  EXPECT_EQ(c.build_id, 0);
  EXPECT_EQ(c.app_type, 0);
  EXPECT_EQ(c.install_priority, 0);
  EXPECT_FALSE(c.install_mode);
  EXPECT_FALSE(c.client_type);
  EXPECT_FALSE(c.version);
  EXPECT_FALSE(c.carousel_image_url);
}

TEST(InstallConfigJson, NonObjectLeavesEverythingAsItWas) {
  // Each text is valid JSON but not an object; the fields must keep their defaults rather than
  // make the conversion throw.
  for (const char* text : {"[1,2]", "42", "\"text\"", "null", "true"}) {
    const InstallConfig c = Parse(text);
    EXPECT_EQ(c.channel_id, 0) << text;
    EXPECT_FALSE(c.version) << text;
  }
}

TEST(InstallConfigJson, ReadsEveryKey) {
  const InstallConfig c = Parse(R"({
    "channel_id": 4100, "build_id": 7, "app_type": 2, "install_priority": 1,
    "app_id": "com.example", "app_param": "p=1", "display_name": "显示",
    "install_mode": 2, "carousel_image_url": ["http://a/1.png", "http://a/2.png"],
    "pullup_type": 0, "app_pullup_type": 3, "version": "2.0.0.1", "source_trace": "st",
    "mirolan_main_version": "5.1.0.0", "client_type": 4, "auto_start_market": 0,
    "create_desktop_link": 0, "show_tray_icon": 0, "client_pseudo_protocol": "mirolan://x"})");
  EXPECT_EQ(c.channel_id, 4100);
  EXPECT_EQ(c.build_id, 7);
  EXPECT_EQ(c.app_type, 2);
  EXPECT_EQ(c.install_priority, 1);
  EXPECT_EQ(c.app_id, "com.example");
  EXPECT_EQ(c.app_param, "p=1");
  EXPECT_EQ(c.display_name, "显示");
  EXPECT_EQ(c.install_mode, 2);
  EXPECT_EQ(c.carousel_image_url, (std::vector<std::string>{"http://a/1.png", "http://a/2.png"}));
  EXPECT_EQ(c.pullup_type, 0);
  EXPECT_EQ(c.app_pullup_type, 3);
  EXPECT_EQ(c.version, "2.0.0.1");
  EXPECT_EQ(c.source_trace, "st");
  EXPECT_EQ(c.mirolan_main_version, "5.1.0.0");
  EXPECT_EQ(c.client_type, 4);
  EXPECT_EQ(c.auto_start_market, 0);
  EXPECT_EQ(c.create_desktop_link, 0);
  EXPECT_EQ(c.show_tray_icon, 0);
  EXPECT_EQ(c.client_pseudo_protocol, "mirolan://x");
}

struct IntCase {
  const char* json_value;
  int expected;
};

TEST(InstallConfigJson, IntKeysTakeNumbersAndBooleans) {
  // Fractions truncate toward zero: 12.9 gives 12, -12.9 gives -12 and -0.5 gives 0. 2147483647.9
  // truncates to INT_MAX and stays in range. Booleans give 1 and 0, and 1e3 gives 1000.
  const IntCase cases[] = {{"12.9", 12},        {"-12.9", -12},        {"true", 1},
                           {"false", 0},        {"2147483647", 2147483647},
                           {"-2147483648", -2147483648}, {"2147483647.9", 2147483647},
                           {"1e3", 1000},       {"-0.5", 0}};
  for (const IntCase& c : cases) {
    const InstallConfig config = Parse(std::string("{\"client_type\":") + c.json_value + "}");
    EXPECT_EQ(config.client_type, c.expected) << c.json_value;
  }
}

TEST(InstallConfigJson, WrongTypeOrTooLargeThrows) {
  // 2147483648 is one past INT_MAX and -2147483649 one below INT_MIN, so both must throw. So must
  // text, null or arrays for ints, non-strings for string keys, and a carousel that is not an
  // array of strings only.
  const char* bad[] = {
      R"({"channel_id":"4100"})",          R"({"channel_id":null})",
      R"({"channel_id":[1]})",             R"({"channel_id":2147483648})",
      R"({"channel_id":-2147483649})",     R"({"channel_id":18446744073709551615})",
      R"({"channel_id":1e300})",           R"({"channel_id":-1e300})",
      R"({"app_id":5})",                   R"({"version":true})",
      R"({"carousel_image_url":"http://a"})", R"({"carousel_image_url":["a", 1]})",
  };
  for (const char* text : bad) {
    EXPECT_THROW(Parse(text), std::exception) << text;
  }
}

}  // namespace
