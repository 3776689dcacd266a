// Packing an event and reading it back with the receiving end: escaping, the header, the
// session key and its settings, reply decoding, and the failures packing reports.
#include <gtest/gtest.h>

#include <sys/random.h>

#include <fstream>
#include <string>

#include "telvor_sdk/packet/gzip_codec.h"
#include "telvor_sdk/packet/reply_decoding.h"
#include "telvor_sdk/packet/report_key_settings.h"
#include "telvor_sdk/packet/report_receiving.h"
#include "telvor_sdk/packet/request_packing.h"
#include "telvor_sdk/packet/session_cipher.h"
#include "telvor_sdk/packet/value_budget.h"
#include "tests/support/test_util/scoped_env.h"
#include "tests/support/test_util/temp_dir.h"
#include "tests/telvor_sdk/test_rsa_keys.h"

namespace {

using namespace telvor;

// One key pair for the suite: RSA key generation takes a noticeable moment.
const telvor_test::RsaPemPair& Keys() {
  // A function-local static is built on its first call and then shared by every test in the suite,
  // so the slow key generation runs once.
  static const telvor_test::RsaPemPair keys = telvor_test::MakeRsaPemPair();
  return keys;
}

// EXPECT rather than ASSERT, because this helper returns a value. A failed generation is still
// recorded, and the record comes back in whatever state it was left.
SessionKeyRecord FreshKey() {
  SessionKeyRecord key;
  EXPECT_TRUE(GenerateSessionKey(key, Keys().public_pem));
  return key;
}

// Returns entry i's key or value as text by dropping its two head bytes, for example "06 07"
// before "tvr_key". This works only for fields shorter than 256 bytes, which have a single length
// byte.
std::string HeaderText(const CodecPairMap& header, uint32_t i, bool value) {
  // Entries keep their heads: a string field of one length byte.
  const std::string_view field = value ? header.value(i) : header.key(i);
  return std::string(field.substr(2));
}

// Percent escapes apply to '=', '&', '+' and '|'. CR and LF each become a space, and a '%' stays
// unchanged. Everything from a zero byte onward is dropped. Bytes that are not ASCII, including
// invalid UTF-8, pass through.
TEST(Packing, EscapeParamValue) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a=b&c", "a%3Db%26c"},
      {"x\r\ny", "x  y"},
      {"50%", "50%"},
      {"a+b|c", "a%2Bb%7Cc"},
      {"", ""},
      {std::string("ab\0cd", 5), "ab"},
      {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},
      {"\xFF\xFE", "\xFF\xFE"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeParamValue(c.in), c.out) << c.in;
}

TEST(Packing, AFrameCarriesTheEventToTheReceiver) {
  const SessionKeyRecord key = FreshKey();
  const ReportParams params = {{"b", "x=y&z"}, {"a", "line\r\nbreak"}, {"bad", "\xC3\x28"}};
  std::string frame;
  ASSERT_TRUE(PackRequestAt("APPKEY0123456789", key, "dt_clck", params, 1700000000000, frame));
  ASSERT_GE(frame.size(), 4u);
  // The first two bytes give the whole frame's length in big-endian order, head and tail included.
  // For example, a 104-byte frame starts 00 68.
  EXPECT_EQ((static_cast<unsigned char>(frame[0]) << 8 | static_cast<unsigned char>(frame[1])),
            static_cast<int>(frame.size()));
  EXPECT_EQ(frame.substr(frame.size() - 2), "\r\n");

  const std::optional<RsaKey> private_key = RsaKey::FromPrivatePem(Keys().private_pem);
  ASSERT_TRUE(private_key);
  const std::optional<ReceivedRequest> received = ReceiveRequest(frame, *private_key);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->session_key_text, key.key_text);
  const CodecPairMap& header = received->socket_package.header_;
  // In the header's order, tvr_key comes fifth (index 4), after sdk_platform, encr_type, version
  // and cmd. This matches payload_head in wire_examples_test.
  ASSERT_EQ(header.count(), 7u);
  EXPECT_EQ(HeaderText(header, 4, false), "tvr_key");
  EXPECT_EQ(HeaderText(header, 4, true), key.protected_key);

  const RequestPackage& package = received->package;
  EXPECT_EQ(package.int32_0_, 2);
  EXPECT_EQ(package.app_key_.view(), "APPKEY0123456789");
  EXPECT_EQ(package.sdk_version_.view(), "1.1.2.1");
  EXPECT_EQ(package.platform_.view(), "win");
  ASSERT_EQ(received->events.size(), 1u);
  const EventRecord& event = received->events[0];
  EXPECT_EQ(event.event_code_.view(), "dt_clck");
  EXPECT_EQ(event.time_ms_, 1700000000000);
  EXPECT_TRUE(event.flag_8_);
  EXPECT_EQ(event.short_9_, 1);
  // Keys in ascending byte order, values escaped; bytes that are not UTF-8 pass unchanged.
  const TextPairs expected = {{"a", "line  break"}, {"b", "x%3Dy%26z"}, {"bad", "\xC3\x28"}};
  EXPECT_EQ(MapTexts(event.params_), expected);
}

TEST(Packing, FailuresLeaveTheFrameUntouched) {
  const SessionKeyRecord key = FreshKey();
  std::string frame = "before";
  // An empty event code is refused before anything is written to the frame.
  EXPECT_FALSE(PackRequest("K", key, "", {}, frame));
  EXPECT_EQ(frame, "before");
  // Keys that alone leave no room in a frame (values are cut, keys never).
  EXPECT_FALSE(PackRequest("K", key, "big", {{std::string(kMaxEncodedPackage, 'k'), "v"}}, frame));
  EXPECT_EQ(frame, "before");
  // A session key text of the wrong length cannot encrypt.
  EXPECT_FALSE(PackRequest("K", SessionKeyRecord{"short", key.protected_key}, "e", {}, frame));
  EXPECT_EQ(frame, "before");
}

TEST(Packing, TheProcessSessionKeyIsMadeOnceAndSharedByEveryRequest) {
  const SessionKeyRecord& key = SessionKey();
  // Both calls return the same object, so a single session key serves the whole process.
  EXPECT_EQ(&key, &SessionKey());
  ASSERT_EQ(key.key_text.size(), 16u);
  EXPECT_EQ(key.key_text.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(key.protected_key.size(), 172u);
  std::string first;
  std::string second;
  ASSERT_TRUE(PackRequest("K", SessionKey(), "one", {}, first));
  ASSERT_TRUE(PackRequest("K", SessionKey(), "two", {}, second));
  // Looks for the raw "tvr_key" bytes in the frame and skips its 7 letters plus the value's two
  // head bytes ("16 AC") to read 172 characters. When the name is missing it returns an empty
  // string, so the comparison fails instead of throwing.
  const auto tvr_key = [](const std::string& frame) {
    const size_t at = frame.find("tvr_key");
    return at == std::string::npos ? std::string() : frame.substr(at + 7 + 2, 172);
  };
  EXPECT_EQ(tvr_key(first), key.protected_key);
  EXPECT_EQ(tvr_key(second), key.protected_key);
}

TEST(Packing, AKeyThatCannotProtectLeavesTheBuiltInPair) {
  const SessionKeyRecord builtin{"0123456789abcdef", std::string(172, 'A')};
  const telvor_test::RsaPemPair wide = telvor_test::MakeRsaPemPair(2048);
  const std::string not_a_key = "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n";
  // In each case the key is empty, malformed, a private key, or a 2048-bit public key. Each one
  // fails, and the record keeps the built-in pair untouched.
  for (const std::string& pem : {std::string(), not_a_key, wide.private_pem, wide.public_pem}) {
    SessionKeyRecord record = builtin;
    EXPECT_FALSE(GenerateSessionKey(record, pem));
    EXPECT_EQ(record.key_text, builtin.key_text);
    EXPECT_EQ(record.protected_key, builtin.protected_key);
  }
  // The tree's own default public key protects to the 172 characters.
  SessionKeyRecord record = builtin;
  EXPECT_TRUE(GenerateSessionKey(record, ReportKeySettings::Defaults().public_key_pem));
  EXPECT_NE(record.key_text, builtin.key_text);
}

TEST(Packing, KeySettingsComeFromTheEnvironmentWhenWellFormed) {
  test_support::TempDir dir("telvor-keys");
  const std::filesystem::path pem_file = dir.path() / "service.pem";
  // The environment variable names this file's path, and the settings end up holding the file's
  // contents.
  std::ofstream(pem_file) << Keys().public_pem;
  const ReportKeySettings defaults = ReportKeySettings::Defaults();
  EXPECT_TRUE(IsSessionKeyText(defaults.builtin_key_text));
  EXPECT_TRUE(IsProtectedKeyText(defaults.builtin_protected_key));
  {
    test_support::ScopedEnv pem("MIROLAN_REPORT_PUBLIC_KEY", pem_file.string());
    test_support::ScopedEnv text("MIROLAN_REPORT_BUILTIN_KEY", "00112233AABBCCDD");
    test_support::ScopedEnv prot("MIROLAN_REPORT_BUILTIN_TVR_KEY", std::string(172, 'B'));
    const ReportKeySettings settings = ReportKeySettings::FromEnvironment();
    EXPECT_EQ(settings.public_key_pem, Keys().public_pem);
    EXPECT_EQ(settings.builtin_key_text, "00112233AABBCCDD");
    EXPECT_EQ(settings.builtin_protected_key, std::string(172, 'B'));
  }
  {
    // A missing file, text that is not hex, and a protected key of the wrong length are each
    // rejected separately, and each falls back to its default.
    test_support::ScopedEnv pem("MIROLAN_REPORT_PUBLIC_KEY", (dir.path() / "missing").string());
    test_support::ScopedEnv text("MIROLAN_REPORT_BUILTIN_KEY", "not hex at all!!");
    test_support::ScopedEnv prot("MIROLAN_REPORT_BUILTIN_TVR_KEY", "short");
    const ReportKeySettings settings = ReportKeySettings::FromEnvironment();
    EXPECT_TRUE(settings.public_key_pem.empty());  // so the built-in pair is used
    EXPECT_EQ(settings.builtin_key_text, defaults.builtin_key_text);
    EXPECT_EQ(settings.builtin_protected_key, defaults.builtin_protected_key);
    // With no public key available, MakeSessionKey falls back to the built-in key text.
    const SessionKeyRecord key = MakeSessionKey(settings);
    EXPECT_EQ(key.key_text, defaults.builtin_key_text);
  }
}

TEST(Packing, RepliesDecodeToTheirResult) {
  const SessionKeyRecord key = FreshKey();
  // The cases are zero, a negative value, and a value beyond two bytes, and each must round-trip
  // through the reply frame.
  for (const int32_t result : {0, -1, 1, 100000}) {
    ResponsePackage response;
    response.result_ = result;
    const std::optional<std::string> reply = MakeReplyFrame(response, key.key_text);
    ASSERT_TRUE(reply);
    const SocketResponsePackage package = DecodeSocketResponsePackage(*reply);
    const std::optional<ResponsePackage> decoded =
        DecodeResponsePackage(package.body_.view(), key.key_text);
    ASSERT_TRUE(decoded) << result;
    EXPECT_EQ(decoded->result_, result);
    // Under another key the body does not decode.
    EXPECT_FALSE(DecodeResponsePackage(package.body_.view(), "0000000000000000"));
  }
  // Frames of 0 to 3 bytes are shorter than the two-byte head plus the CRLF tail, so they give an
  // empty body and nothing to decode.
  for (size_t length = 0; length < 4; ++length) {
    const SocketResponsePackage tiny = DecodeSocketResponsePackage(std::string(length, '\x0C'));
    EXPECT_TRUE(tiny.body_.empty());
    EXPECT_FALSE(DecodeResponsePackage(tiny.body_.view(), key.key_text));
  }
  EXPECT_FALSE(DecodeResponsePackage("", key.key_text));
  // Fifteen bytes is one short of a 16-byte cipher block, so this must fail before decryption.
  EXPECT_FALSE(DecodeResponsePackage(std::string(15, 'x'), key.key_text));
}

TEST(Packing, InflationIsCappedAndStopsAtTheMemberEnd) {
  const std::string big(kMaxInflatedBytes + 1, 'z');
  // One more byte than the inflate cap, all the same letter, compresses to under 64 KiB. A small
  // input can therefore expand past the limit.
  const std::optional<std::string> packed = GzipCompress(big);
  ASSERT_TRUE(packed);
  EXPECT_LT(packed->size(), 64 * 1024u);
  EXPECT_FALSE(GzipDecompress(*packed));
  // With an explicit cap equal to the length, the same member inflates in full.
  EXPECT_EQ(GzipDecompress(*packed, big.size()), big);
  // Bytes behind the member are ignored; a cut member gives what it held so far.
  const std::optional<std::string> small = GzipCompress("hello, world");
  ASSERT_TRUE(small);
  EXPECT_EQ(GzipDecompress(*small + std::string(7, '\x07')), "hello, world");
  // Dropping the last 8 bytes removes the gzip trailer (CRC-32 and size). The text inflated before
  // that point is still returned.
  const std::optional<std::string> cut = GzipDecompress(small->substr(0, small->size() - 8));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut.value(), "hello, world");
  EXPECT_FALSE(GzipDecompress("not gzip at all"));
}

}  // namespace
