/*
 * These tests check ParseDescription, which turns a back-end description (JSON) into components,
 * replies, redirects, per-file rates and report faults, or refuses it and fills in an error text.
 * They also check two helpers: ResolveUnder, which keeps a relative path inside a folder, and
 * ExpandTemplates, which fills {base}, {size:…} and {md5:…} into a reply body. Each test parses
 * JSON literals and reads back the fields of the resulting description. Malformed input must give
 * both no value and a non-empty error.
 */
#include "tools/mirolan-backend/backend_description.h"

#include <gtest/gtest.h>

#include "tools/mirolan-backend/file_route.h"
#include "tools/mirolan-backend/reply_template.h"
#include "tests/support/backend_process/backend_process.h"

#include <fstream>

namespace backend {
namespace {

TEST(BackendDescriptionTest, ParsesRepliesListsRedirectsAndComponents) {
  // "/a" is one reply given as an object and "/b" is a list of two replies. Redirects come both as
  // a plain target string and as an object with "to" and "status".
  const auto json = nlohmann::json::parse(R"({
    "components": [{"name": "MirolanStore", "type": 1, "version": "2.0.0.1"}],
    "replies": {"/a": {"status": 201, "body": {"x": 1}, "headers": {"X-Test": "1"},
                       "delay_ms": 999999},
                "/b": [{"status": 500}, {"body": "text", "content_type": "text/html"}]},
    "redirects": {"/old": "/files/new", "/moved": {"to": "{base}/x", "status": 301}}})");
  std::string error;
  const auto description = ParseDescription(json, error);
  ASSERT_TRUE(description.has_value()) << error;
  ASSERT_EQ(description->components.size(), 1u);
  // A component without a "file" gets its name plus ".7z".
  EXPECT_EQ(description->components[0].file, "MirolanStore.7z");
  const auto& a = description->replies.at("/a");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].status, 201);
  // The 999999 ms given in the description comes back as 60000, so delays are capped at 60000 ms.
  EXPECT_EQ(a[0].delay_ms, 60000);
  // Headers are kept as ordered name/value pairs.
  EXPECT_EQ(a[0].headers.at(0), (std::pair<std::string, std::string>{"X-Test", "1"}));
  ASSERT_EQ(description->replies.at("/b").size(), 2u);
  EXPECT_EQ(description->replies.at("/b")[1].content_type, "text/html");
  // A redirect given as a bare string gets status 302. The object form keeps its own status.
  EXPECT_EQ(description->redirects.at("/old").status, 302);
  EXPECT_EQ(description->redirects.at("/moved").status, 301);
}

TEST(BackendDescriptionTest, FileRatesByFileElseTheCommonOne) {
  std::string error;
  auto description = ParseDescription(
      nlohmann::json::parse(R"({"file_rate": 1000, "file_rates": {"a/b.7z": 50, "c.7z": 0}})"),
      error);
  ASSERT_TRUE(description.has_value()) << error;
  // A per-file rate wins over file_rate. A per-file 0 is returned as 0 and is not replaced by the
  // common rate.
  EXPECT_EQ(description->RateOf("a/b.7z"), 50u);
  EXPECT_EQ(description->RateOf("c.7z"), 0u);
  EXPECT_EQ(description->RateOf("other.7z"), 1000u);
  // An empty object is a valid description; its common rate is 0.
  description = ParseDescription(nlohmann::json::object(), error);
  EXPECT_EQ(description->RateOf("other.7z"), 0u) << "no limit by default";
}

TEST(BackendDescriptionTest, ParsesReportModesAsAListOrOneEntry) {
  std::string error;
  // "report" takes a list or a single object. An entry without "mode" ({}) is kOk, and "slow" has
  // its delay capped like reply delays.
  const auto list = ParseDescription(nlohmann::json::parse(R"({"report": [{"mode": "fail"},
      {"mode": "slow", "delay_ms": 999999}, {}]})"), error);
  ASSERT_TRUE(list.has_value()) << error;
  ASSERT_EQ(list->report.size(), 3u);
  EXPECT_EQ(list->report[0].mode, ReportFault::Mode::kFail);
  EXPECT_EQ(list->report[1].mode, ReportFault::Mode::kSlow);
  EXPECT_EQ(list->report[1].delay_ms, 60000);
  EXPECT_EQ(list->report[2].mode, ReportFault::Mode::kOk);
  const auto one = ParseDescription(nlohmann::json::parse(R"({"report": {"mode": "hang"}})"),
                                    error);
  ASSERT_TRUE(one.has_value()) << error;
  ASSERT_EQ(one->report.size(), 1u);
  EXPECT_STREQ(ReportModeName(one->report[0].mode), "hang");
  EXPECT_TRUE(ParseDescription(nlohmann::json::object(), error)->report.empty());
}

TEST(BackendDescriptionTest, RefusesMalformedDescriptions) {
  // Refused in turn: a top-level array, status 99, an empty reply list, a reply that is a string,
  // a component without a name, a redirect without "to", a negative rate, a non-numeric rate, an
  // unknown mode, and a report entry that is a string.
  const char* cases[] = {
      R"([])",
      R"({"replies": {"/a": {"status": 99}}})",
      R"({"replies": {"/a": []}})",
      R"({"replies": {"/a": "not an object"}})",
      R"({"components": [{"type": 1}]})",
      R"({"redirects": {"/a": {"status": 301}}})",
      R"({"file_rate": -1})",
      R"({"file_rates": {"a.7z": "fast"}})",
      R"({"report": {"mode": "sometimes"}})",
      R"({"report": ["fail"]})",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    std::string error;
    EXPECT_FALSE(ParseDescription(nlohmann::json::parse(text), error).has_value());
    EXPECT_FALSE(error.empty());
  }
}

TEST(BackendDescriptionTest, ResolveUnderRefusesPathsLeavingTheFolder) {
  const std::filesystem::path dir = "/srv/files";
  // A relative path that stays inside is joined onto the folder.
  EXPECT_EQ(ResolveUnder(dir, "a/b.7z"), dir / "a/b.7z");
  // Refused: empty, absolute, any parent step (even "a/..", which ends at the folder itself), and
  // backslashes.
  for (const char* bad : {"", "/etc/passwd", "../x", "a/../../x", "a\\b", "a/.."}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ResolveUnder(dir, bad).has_value());
  }
}

TEST(BackendDescriptionTest, ExpandTemplatesFillsBaseSizeAndMd5) {
  test_support::ScratchDir dir;
  std::ofstream(dir.path() / "a.bin") << "abc";
  const auto body = nlohmann::json::parse(R"({
    "url": "{base}/files/a.bin", "size": "{size:a.bin}", "md5": "{md5:a.bin}",
    "list": ["{base}{base}"], "missing": "{size:none.bin}", "escape": "{size:../a.bin}",
    "number": 5})");
  // Templates are expanded inside strings at any depth, including array elements. Values that are
  // not strings pass through unchanged.
  const auto out = ExpandTemplates(body, "http://127.0.0.1:9", dir.path());
  EXPECT_EQ(out["url"], "http://127.0.0.1:9/files/a.bin");
  // A string that is exactly "{size:a.bin}" becomes the number 3, the byte count of "abc", not a
  // string.
  EXPECT_EQ(out["size"], 3);
  EXPECT_EQ(out["md5"], "900150983cd24fb0d6963f7d28e17f72");
  // Every {base} in one string is replaced, not only the first.
  EXPECT_EQ(out["list"][0], "http://127.0.0.1:9http://127.0.0.1:9");
  // A template naming a missing file, or a path outside the folder, is left as written.
  EXPECT_EQ(out["missing"], "{size:none.bin}");
  EXPECT_EQ(out["escape"], "{size:../a.bin}");
  EXPECT_EQ(out["number"], 5);
}

}  // namespace
}  // namespace backend
