// The component-info exchange as data: the request body, which replies are usable, and the
// component selection.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/base/json_text.h"
#include "src/impl/comp_info.h"

namespace {

using mirolan::CompInfoRequest;
using mirolan::Component;
using mirolan::DumpCompInfoRequest;
using mirolan::ParseCompInfoReply;
using mirolan::SelectComponents;
using nlohmann::json;

// A component that passes every rule. Type 1 reads as ComponentType::kStore, and md5 is 32 hex
// characters.
json GoodComponent() {
  return {{"size", 1234},  {"type", 1},  {"name", "MirolanStore"},
          {"url", "https://cdn.example.invalid/s.7z"}, {"md5", "ABCDEF0123456789ABCDEF0123456789"},
          {"version", "1.2.3.4"}};
}

// A usable reply that tests copy and then change one member of. "msg" is expected to be ignored.
json GoodReply() {
  return {{"code", 0},
          {"msg", "ignored"},
          {"data", {{"version", "5.0.0.1"}, {"exp_id", "e1"}, {"components", {GoodComponent()}}}}};
}

TEST(CompInfoReply, GoodReplyIsReadWholly) {
  const auto info = ParseCompInfoReply(GoodReply().dump());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->version, "5.0.0.1");
  EXPECT_EQ(info->exp_id, "e1");
  ASSERT_EQ(info->components.size(), 1u);
  const Component& c = info->components[0];
  EXPECT_EQ(c.size, 1234u);
  EXPECT_EQ(c.type, ComponentType::kStore);
  EXPECT_EQ(c.name, "MirolanStore");
  EXPECT_EQ(c.url, "https://cdn.example.invalid/s.7z");
  EXPECT_EQ(c.md5, "ABCDEF0123456789ABCDEF0123456789");
  EXPECT_EQ(c.version, "1.2.3.4");
}

// exp_id may be absent, leaving the optional empty, and an empty components array still yields a
// usable reply.
TEST(CompInfoReply, MissingExpIdAndEmptyListAreUsable) {
  json reply = GoodReply();
  reply["data"].erase("exp_id");
  reply["data"]["components"] = json::array();
  const auto info = ParseCompInfoReply(reply.dump());
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->exp_id);
  EXPECT_TRUE(info->components.empty());
}

TEST(CompInfoReply, LargeSizeAndZeroSizeAreKept) {
  // Sizes are kept as uint64 across the whole range, from 0 to UINT64_MAX.
  for (const json& size : {json(0), json(uint64_t{1} << 40), json(UINT64_MAX)}) {
    json reply = GoodReply();
    reply["data"]["components"][0]["size"] = size;
    const auto info = ParseCompInfoReply(reply.dump());
    ASSERT_TRUE(info) << size;
    EXPECT_EQ(info->components[0].size, size.get<uint64_t>());
  }
}

// A number written with a zero fraction is the whole number it holds, as the integer would be.
TEST(CompInfoReply, WholeFloatsAreWholeNumbers) {
  struct Case {
    const char* body_size;  // the "size" and "type" members as written in the reply text
    const char* body_type;
    uint64_t size;
    int type;
  };
  // 2.690082e6 is exactly 2690082, and -0.0 counts as size 0. 1.8446744073709550e19 parses to the
  // double 18446744073709549568, which is below 2^64 and so fits. INT_MIN is written as
  // -2147483647 - 1 because the literal 2147483648 is not an int.
  const std::vector<Case> cases = {
      {"2690082.0", "1.0", 2690082u, 1},
      {"2.690082e6", "4.0", 2690082u, 4},
      {"0.0", "-2.0", 0u, -2},
      {"-0.0", "0.0", 0u, 0},
      {"1099511627776.0", "2147483647.0", uint64_t{1} << 40, 2147483647},
      {"1.8446744073709550e19", "-2147483648.0", 18446744073709549568u, -2147483647 - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body_size);
    json reply = GoodReply();
    // Quoted placeholders of six bytes are dumped and then replaced by the number spelled exactly
    // as the case writes it. A dumped json value could not carry spellings such as 2.690082e6.
    reply["data"]["components"][0]["size"] = "SIZE";
    reply["data"]["components"][0]["type"] = "TYPE";
    std::string body = reply.dump();
    body.replace(body.find("\"SIZE\""), 6, c.body_size);
    body.replace(body.find("\"TYPE\""), 6, c.body_type);
    const auto info = ParseCompInfoReply(body);
    ASSERT_TRUE(info) << body;
    EXPECT_EQ(info->components[0].size, c.size);
    EXPECT_EQ(static_cast<int>(info->components[0].type), c.type);
  }
}

// Each case breaks one rule of the reply; every one is unusable as a whole.
// An unusable reply says which rule it broke, for the installer's log.
TEST(CompInfoReply, AnUnusableReplyNamesTheRuleItBroke) {
  // Copies the good reply, applies one change and returns the text, so each case breaks exactly
  // one rule.
  auto with = [](auto change) {
    json reply = GoodReply();
    change(reply);
    return reply.dump();
  };
  // Components are counted from 1 in the messages, so the pushed extra is component 2. Text that
  // fails to parse gets the same message whether it is malformed or too deep.
  const struct {
    std::string body;
    const char* problem;
  } cases[] = {
      {"{\"code\":0,", "the body is no JSON (or nests deeper than 64 levels)"},
      {"[1]", "the body is no JSON object"},
      {with([](json& r) { r["code"] = "0"; }), "\"code\" is not the number 0"},
      {with([](json& r) { r.erase("data"); }), "\"data\" is no object"},
      {with([](json& r) { r["data"]["version"] = 5; }),
       "\"data\" has no \"version\" that is a string"},
      {with([](json& r) { r["data"]["exp_id"] = 3; }),
       "\"data\" has an \"exp_id\" that is no string"},
      {with([](json& r) { r["data"].erase("components"); }),
       "\"data\" has no \"components\" array"},
      {with([](json& r) { r["data"]["components"].push_back(7); }), "component 2 is no object"},
      {with([](json& r) { r["data"]["components"][0]["size"] = -1; }),
       "component 1 has no \"size\" that is a whole number from 0"},
      {with([](json& r) { r["data"]["components"][0]["type"] = 1.5; }),
       "component 1 has no \"type\" that is a whole number within int"},
      {with([](json& r) { r["data"]["components"][0]["md5"] = 5; }),
       "component 1 has no \"md5\" that is a string"},
      {with([](json& r) { r["data"]["components"][0]["name"] = "../x"; }),
       "component 1 has a \"name\" that is not one plain file name"},
      {with([](json& r) { r["data"]["components"].push_back(GoodComponent()); }),
       "component 2 has the \"name\" of an earlier one"},
  };
  for (const auto& c : cases) {
    // Starting from a marker shows that a failed parse overwrites the message. After a success it
    // must be left empty.
    std::string problem = "(untouched)";
    EXPECT_FALSE(ParseCompInfoReply(c.body, &problem));
    EXPECT_EQ(problem, c.problem) << c.body;
  }
  std::string problem = "(untouched)";
  EXPECT_TRUE(ParseCompInfoReply(GoodReply().dump(), &problem));
  EXPECT_EQ(problem, "");
}

TEST(CompInfoReply, BrokenRepliesAreUnusable) {
  struct Case {
    const char* what;
    std::string body;
  };
  auto with = [](auto change) {
    json reply = GoodReply();
    change(reply);
    return reply.dump();
  };
  // Applies the change to the first component of an otherwise good reply.
  auto component = [&](auto change) {
    return with([&](json& r) { change(r["data"]["components"][0]); });
  };
  // 0x1p64 is 2^64, one past UINT64_MAX, and 2147483648.0 is one past INT_MAX. Names must be one
  // plain file name without separators, "." or "..", or any control byte, including DEL and the C1
  // control U+0085.
  const std::vector<Case> cases = {
      {"not JSON", "{\"code\":0,"},
      {"empty body", ""},
      {"top level array", "[1,2]"},
      {"code missing", with([](json& r) { r.erase("code"); })},
      {"code as text", with([](json& r) { r["code"] = "0"; })},
      {"code not zero", with([](json& r) { r["code"] = 1; })},
      {"code null", with([](json& r) { r["code"] = nullptr; })},
      {"data missing", with([](json& r) { r.erase("data"); })},
      {"data not an object", with([](json& r) { r["data"] = json::array(); })},
      {"version missing", with([](json& r) { r["data"].erase("version"); })},
      {"version a number", with([](json& r) { r["data"]["version"] = 5; })},
      {"exp_id a number", with([](json& r) { r["data"]["exp_id"] = 3; })},
      {"components missing", with([](json& r) { r["data"].erase("components"); })},
      {"components an object", with([](json& r) { r["data"]["components"] = json::object(); })},
      {"component not an object", with([](json& r) { r["data"]["components"][0] = 7; })},
      {"size missing", component([](json& c) { c.erase("size"); })},
      {"size negative", component([](json& c) { c["size"] = -1; })},
      {"size fractional", component([](json& c) { c["size"] = 1.5; })},
      {"size a negative whole float", component([](json& c) { c["size"] = -3.0; })},
      {"size a float of 2^64", component([](json& c) { c["size"] = 0x1p64; })},
      {"size a tiny fraction", component([](json& c) { c["size"] = 2690082.5; })},
      {"size as text", component([](json& c) { c["size"] = "12"; })},
      {"type missing", component([](json& c) { c.erase("type"); })},
      {"type as text", component([](json& c) { c["type"] = "1"; })},
      {"type fractional", component([](json& c) { c["type"] = 1.5; })},
      {"type a whole float beyond int", component([](json& c) { c["type"] = 2147483648.0; })},
      {"type beyond int", component([](json& c) { c["type"] = int64_t{1} << 33; })},
      {"url missing", component([](json& c) { c.erase("url"); })},
      {"md5 a number", component([](json& c) { c["md5"] = 5; })},
      {"version missing", component([](json& c) { c.erase("version"); })},
      {"name missing", component([](json& c) { c.erase("name"); })},
      {"name empty", component([](json& c) { c["name"] = ""; })},
      {"name dot", component([](json& c) { c["name"] = "."; })},
      {"name dot dot", component([](json& c) { c["name"] = ".."; })},
      {"name climbing", component([](json& c) { c["name"] = "../../x"; })},
      {"name absolute", component([](json& c) { c["name"] = "/etc/passwd"; })},
      {"name with backslash", component([](json& c) { c["name"] = "a\\b"; })},
      {"name with NUL", component([](json& c) { c["name"] = std::string("a\0b", 3); })},
      {"name with a line break", component([](json& c) { c["name"] = "Store\n[T] forged"; })},
      {"name with a carriage return", component([](json& c) { c["name"] = "Store\r"; })},
      {"name with a tab", component([](json& c) { c["name"] = "Mirolan\tStore"; })},
      {"name with DEL", component([](json& c) { c["name"] = "Store\x7f"; })},
      {"name with a C1 control", component([](json& c) { c["name"] = "Store\xc2\x85"; })},
      // "<name>.7z.surgeindex" would pass the file system's 255 bytes.
      {"name of 242 bytes", component([](json& c) { c["name"] = std::string(242, 'n'); })},
      {"name of 81 three-byte characters",
       component([](json& c) {
         // 81 characters of three UTF-8 bytes make 243 bytes, past the same limit 242 single bytes
         // break.
         std::string name;
         for (int i = 0; i < 81; ++i) name += "\xe5\xb2\x9a";
         c["name"] = name;
       })},
      {"two components with one name",
       with([](json& r) { r["data"]["components"].push_back(GoodComponent()); })},
      {"a hundred thousand levels deep", std::string(100000, '[')},
      {"an ignored member nested too deep", with([](json& r) {
         // The member is never read, yet nesting kMaxJsonDepth arrays inside another, below the
         // reply and data objects, must still fail the depth limit.
         json deep = json::array();
         for (size_t i = 0; i < platform::kMaxJsonDepth; ++i) deep = json::array({deep});
         r["data"]["extra"] = deep;
       })},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(ParseCompInfoReply(c.body)) << c.what;
  }
}

TEST(CompInfoReply, NamesAtTheEdgesAreUsable) {
  std::string wide_name;
  // 240 bytes of three-byte characters and 241 single bytes both fit. Adding the 14 bytes of
  // ".7z.surgeindex" to 241 gives 255.
  for (int i = 0; i < 80; ++i) wide_name += "\xe5\xb2\x9a";  // 240 bytes
  for (const std::string& name :
       {std::string(241, 'n'), wide_name, std::string("Mirolan Store (x64)")}) {
    json reply = GoodReply();
    reply["data"]["components"][0]["name"] = name;
    json other = GoodComponent();
    // A second component with another name shows that distinct names do not trip the duplicate
    // rule.
    other["name"] = "other";  // distinct names side by side
    reply["data"]["components"].push_back(other);
    const auto info = ParseCompInfoReply(reply.dump());
    ASSERT_TRUE(info) << name;
    EXPECT_EQ(info->components[0].name, name);
  }
}

TEST(CompInfoReply, OneBadComponentSpoilsTheWholeReply) {
  // A single bad component among good ones rejects the whole reply, not just that entry.
  json reply = GoodReply();
  json bad = GoodComponent();
  bad["name"] = "..";
  reply["data"]["components"].push_back(bad);
  EXPECT_FALSE(ParseCompInfoReply(reply.dump()));
}

TEST(CompInfoSelection, ByFullInstallStoreAndClientType) {
  std::vector<Component> all(3);
  all[0].type = ComponentType::kEngine;
  all[0].name = "engine";
  all[1].type = ComponentType::kStore;
  all[1].name = "store";
  all[2].type = ComponentType::kQlvnRuntime;
  all[2].name = "runtime";
  struct Case {
    bool full;
    int client_type;
    std::vector<std::string> kept;
  };
  // Expected rules: the engine is kept only for a full install, the store always, and the runtime
  // when client_type is 4. -1 behaves like 1, and input order is kept.
  for (const Case& c : {Case{false, 1, {"store"}}, Case{false, 4, {"store", "runtime"}},
                        Case{true, 1, {"engine", "store", "runtime"}}, Case{false, -1, {"store"}}}) {
    std::vector<std::string> kept;
    for (const Component& component : SelectComponents(all, c.full, c.client_type)) {
      kept.push_back(component.name);
    }
    EXPECT_EQ(kept, c.kept) << c.full << " " << c.client_type;
  }
  // With only the engine and no full install, nothing is selected.
  EXPECT_TRUE(SelectComponents({all[0]}, false, 4).empty());
}

TEST(CompInfoRequestBody, CompactSortedAndComplete) {
  CompInfoRequest request;
  request.guid = "0123456789abcdef0123456789abcdef";
  // 4000000000 is above INT32_MAX and must come out as that unsigned number.
  request.supply_channel = 4000000000u;
  // 0xFF is not valid UTF-8, yet the dump must still yield text that parses.
  request.env_info.cpu_model = "bad \xff byte";
  const std::string text = DumpCompInfoRequest(request);
  // No newline means a compact, single-line dump. scene 2 and oem_type 0 appear although this test
  // never sets them.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  const json body = json::parse(text);
  EXPECT_EQ(body.at("guid"), request.guid);
  EXPECT_EQ(body.at("scene"), 2);
  EXPECT_EQ(body.at("oem_type"), 0);
  EXPECT_EQ(body.at("supply_channel"), 4000000000u);
  EXPECT_TRUE(body.at("env_info").is_object());
  // Members in alphabetical order.
  EXPECT_LT(text.find("\"env_info\""), text.find("\"guid\""));
  EXPECT_LT(text.find("\"guid\""), text.find("\"oem_type\""));
  EXPECT_LT(text.find("\"oem_type\""), text.find("\"scene\""));
  EXPECT_LT(text.find("\"scene\""), text.find("\"supply_channel\""));
}

}  // namespace
