// Long parameter values are cut at packing time so that every event makes a frame the receiving
// end decodes, whatever the values compress to: the longest values first, at character and
// escape boundaries, short values whole.
#include "telvor_sdk/packet/value_budget.h"

#include <gtest/gtest.h>

#include <sys/random.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/wide.h"
#include "telvor_sdk/packet/report_receiving.h"
#include "telvor_sdk/packet/request_packing.h"
#include "tests/telvor_sdk/test_rsa_keys.h"

namespace {

using namespace telvor;

const telvor_test::RsaPemPair& Keys() {
  static const telvor_test::RsaPemPair keys = telvor_test::MakeRsaPemPair();
  return keys;
}

// `size` bytes of printable noise that deflate cannot shrink much.
std::string Noise(size_t size) {
  std::string noise(size, '\0');
  EXPECT_EQ(::getrandom(noise.data(), noise.size(), 0), static_cast<ssize_t>(noise.size()));
  for (char& c : noise) c = static_cast<char>('!' + static_cast<unsigned char>(c) % 90);
  return noise;
}

// `count` three-byte characters drawn at random from the CJK block: text of a long name that
// compresses poorly.
std::string CjkNoise(size_t count) {
  std::wstring text(count, L'\0');
  std::vector<uint16_t> draws(count);
  EXPECT_EQ(::getrandom(draws.data(), count * 2, 0), static_cast<ssize_t>(count * 2));
  for (size_t i = 0; i < count; ++i) text[i] = static_cast<wchar_t>(0x4E00 + draws[i] % 0x5000);
  return platform::WideToUtf8(text);
}

TEST(ValueLimit, EqualSharesForTheLongestValues) {
  struct Case {
    std::vector<size_t> lengths;
    size_t room;
    size_t limit;
  };
  const Case cases[] = {
      {{}, 100, SIZE_MAX},
      {{10, 20, 30}, 60, SIZE_MAX},
      {{10, 20, 30}, 59, 29},
      {{10, 1000, 5000}, 100, 45},
      {{1000, 1000}, 100, 50},
      {{5, 5, 5}, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ValueLimit(c.lengths, c.room), c.limit) << c.room;
}

TEST(CutEscapedValue, NeverInsideACharacterOrAnEscape) {
  struct Case {
    std::string escaped;
    size_t limit;
    std::string cut;
  };
  const Case cases[] = {
      {"abc", 10, "abc"},          {"abcdef", 3, "abc"},       {"ab%26cd", 3, "ab"},
      {"ab%26cd", 4, "ab"},        {"ab%26cd", 5, "ab%26"},    {"ab%", 2, "ab"},
      {"中文字", 7, "中文"},       {"中文字", 5, "中"},        {"中文字", 2, ""},
      {"a中%3Db", 5, "a中"},       {"x", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CutEscapedValue(c.escaped, c.limit), c.cut) << c.escaped << " " << c.limit;
  }
}

// The events of a run with a long install description: every one packs into a frame of at most
// 65535 bytes that the receiving end decodes (within its inflate bound); short values arrive
// whole, long ones as equal-length prefixes of what was sent, ending on a whole character.
TEST(Packing, LongValuesAreCutSoEveryEventMakesADecodableFrame) {
  SessionKeyRecord key;
  ASSERT_TRUE(GenerateSessionKey(key, Keys().public_pem));
  const std::optional<RsaKey> private_key = RsaKey::FromPrivatePem(Keys().private_pem);
  ASSERT_TRUE(private_key);
  struct Case {
    const char* what;
    ReportParams params;
  };
  const std::string name = CjkNoise(300000);
  const Case cases[] = {
      {"a description of 124 KB that does not compress",
       {{"from_source", "{\"display_name\":\"" + Noise(124 * 1024) + "\"}"}, {"A3", "machine"}}},
      {"a 300,000-character name of poorly compressing text", {{"from_source", name}}},
      {"2.6 MB of text that compresses well", {{"from_source", std::string(2600000, 'a')}}},
      {"escapes at every byte", {{"from_source", std::string(100000, '&')}}},
      {"two long values", {{"from_source", Noise(70000)}, {"z_other", Noise(50000)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReportParams params = c.params;
    params["seq"] = "7";
    params["channel"] = "3000";
    std::string frame;
    ASSERT_TRUE(PackRequestAt("APPKEY0123456789", key, "dt_imp", params, 1700000000000, frame));
    EXPECT_LE(frame.size(), 65535u);
    const std::optional<ReceivedRequest> received = ReceiveRequest(frame, *private_key);
    ASSERT_TRUE(received);
    ASSERT_EQ(received->events.size(), 1u);
    const std::optional<TextPairs> texts = MapTexts(received->events[0].params_);
    ASSERT_TRUE(texts);
    ASSERT_EQ(texts->size(), params.size());
    size_t longest = 0;
    for (const auto& [k, v] : *texts) {
      const std::string sent = EscapeParamValue(params.at(k));
      EXPECT_EQ(sent.compare(0, v.size(), v), 0) << k << ": a prefix of what was sent";
      EXPECT_EQ(platform::WideToUtf8(platform::Utf8ToWide(v)), v) << k << ": whole characters";
      if (sent.size() < 100) {
        EXPECT_EQ(v, sent) << k << ": short values travel whole";
      }
      longest = std::max(longest, v.size());
    }
    EXPECT_LT(longest, kMaxEncodedPackage);
    EXPECT_GT(longest, kMaxEncodedPackage / 3) << "the room goes to the long values";
  }
}

}  // namespace
