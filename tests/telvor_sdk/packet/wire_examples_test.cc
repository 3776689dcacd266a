// Every byte example of the reporting wire format in one table: the codec's narrowing, heads,
// strings, maps and byte lists, the event record, the request payload's header, the framing
// and the block padding.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "telvor_sdk/codec/codec_stream.h"
#include "telvor_sdk/packet/request_packing.h"
#include "telvor_sdk/packet/session_cipher.h"
#include "tests/telvor_sdk/wire_bytes.h"

namespace {

using namespace telvor;
using telvor_test::Bytes;
using telvor_test::Spaced;

// The bytes one call of the writer gives on a fresh stream.
std::string Written(const std::function<int(CodecStream&)>& write) {
  // Using a fresh stream means its bytes hold only this write. A write that fails is recorded, but
  // its bytes are returned anyway, so the table still shows what came out.
  CodecStream stream;
  EXPECT_EQ(write(stream), kCodecOk);
  return std::string(stream.bytes());
}

// Traced: 58 is the map head at tag 5. 00 01 is the count, 1 as a one-byte int at tag 0. 06 01 61
// is the key "a" as a short string at tag 0, and 16 01 62 is the value "b" at tag 1.
std::string OneEntryMap() {
  CodecPairMap map;
  map.Append("a", "b");
  return Written([&](CodecStream& s) { return s.WriteMap(map, 5); });
}

// The EventRecord of "dt_clck" with no parameters, as WriteStruct gives it.
std::string ClickEvent(int64_t time_ms) {
  // On failure the result is an empty string, so the table comparison fails with the case's name
  // instead of crashing on at(0).
  const std::optional<RequestPackage> package = BuildRequestPackage("KEY", "dt_clck", {}, time_ms);
  return package && package->events_.count() == 1 ? std::string(package->events_.at(0)) : "";
}

// The plain bytes that encrypting `length` bytes pads to (decrypted again, padding kept).
std::string Padded(size_t length) {
  // Encrypting and then decrypting with the padding kept shows the padding bytes. The 32 bytes in
  // the table get a full block of sixteen 0x10 bytes; 33 bytes get fifteen 0x0F bytes, reaching
  // 48.
  const std::string key = "0123456789abcdef";
  const std::optional<std::string> cipher = AesCbcEncrypt(std::string(length, 'x'), key);
  const std::optional<std::string> plain = cipher ? AesCbcDecrypt(*cipher, key) : std::nullopt;
  return plain ? *plain : "";
}

// Spells out a readable string as spaced hex so the header entries in payload_head can be written
// as words.
std::string Text(const char* text) { return Spaced(text); }

TEST(WireExamples, EveryExampleGivesItsBytes) {
  const std::string s255(255, 's');
  const std::string s256(256, 's');
  // At 172 characters, this key's string head is "16 AC", since AC is 172 and fits in a single
  // length byte.
  const std::string protected_key(172, 'K');
  // clang-format off
  const std::string payload_head =
      "08 00 07"
      " 06 0C " + Text("sdk_platform") + " 16 01 " + Text("2") +
      " 06 09 " + Text("encr_type") + " 16 07 " + Text("rsapost") +
      " 06 07 " + Text("version") + " 16 02 " + Text("v2") +
      " 06 03 " + Text("cmd") + " 16 0A " + Text("request_v2") +
      " 06 07 " + Text("tvr_key") + " 16 AC " + Spaced(protected_key) +
      " 06 0B " + Text("vdq_version") + " 16 03 " + Text("3.0") +
      " 06 0D " + Text("TYPE_COMPRESS") + " 16 01 " + Text("2") +
      " 1D 00 00 03 " + Text("abc");
  // clang-format on
  struct Case {
    const char* name;
    std::function<std::string()> make;
    std::string expected;  // spaced hexadecimal
  };
  // The heads can be read off the table: the high four bits hold the tag and the low four the
  // type. 3C is a zero at tag 3 with no value bytes. 128 does not fit a signed byte, so it becomes
  // head 01 plus two bytes, 00 80. Tags of 15 and above move to a second byte (F0 0F, F0 C8).
  const Case cases[] = {
      {"int32 0 at tag 3",
       [] { return Written([](CodecStream& s) { return s.WriteInt32(0, 3); }); }, "3C"},
      {"int32 0 at tag 0",
       [] { return Written([](CodecStream& s) { return s.WriteInt32(0, 0); }); }, "0C"},
      {"127", [] { return Written([](CodecStream& s) { return s.WriteInt32(127, 0); }); }, "00 7F"},
      {"128", [] { return Written([](CodecStream& s) { return s.WriteInt32(128, 0); }); },
       "01 00 80"},
      {"-129", [] { return Written([](CodecStream& s) { return s.WriteInt32(-129, 0); }); },
       "01 FF 7F"},
      {"-32768", [] { return Written([](CodecStream& s) { return s.WriteInt32(-32768, 0); }); },
       "01 80 00"},
      {"32768", [] { return Written([](CodecStream& s) { return s.WriteInt32(32768, 0); }); },
       "02 00 00 80 00"},
      {"int64 2^31 at tag 7",
       [] { return Written([](CodecStream& s) { return s.WriteInt64(2147483648LL, 7); }); },
       "73 00 00 00 00 80 00 00 00"},
      {"int64 -1 at tag 7",
       [] { return Written([](CodecStream& s) { return s.WriteInt64(-1, 7); }); }, "70 FF"},
      {"1 at tag 15", [] { return Written([](CodecStream& s) { return s.WriteInt32(1, 15); }); },
       "F0 0F 01"},
      {"1 at tag 200", [] { return Written([](CodecStream& s) { return s.WriteInt32(1, 200); }); },
       "F0 C8 01"},
      {"255-byte string at tag 2",
       [&] { return Written([&](CodecStream& s) { return s.WriteString(s255, 2); }); },
       "26 FF " + Spaced(s255)},
      {"256-byte string at tag 2",
       [&] { return Written([&](CodecStream& s) { return s.WriteString(s256, 2); }); },
       "27 00 00 01 00 " + Spaced(s256)},
      {"empty string at tag 10",
       [] { return Written([](CodecStream& s) { return s.WriteString("", 10); }); }, "A6 00"},
      {"map {a: b} at tag 5", OneEntryMap, "58 00 01 06 01 61 16 01 62"},
      {"empty map at tag 6",
       [] { return Written([](CodecStream& s) { return s.WriteMap(CodecPairMap(), 6); }); },
       "68 0C"},
      {"empty byte list at tag 6",
       [] { return Written([](CodecStream& s) { return s.WriteSimpleList("", 6); }); }, "6D 00 0C"},
      {"event without parameters: tag 5",
       [] { return Written([](CodecStream& s) { return s.WriteMap(CodecPairMap(), 5); }); },
       "58 0C"},
      {"dt_clck event record", [] { return ClickEvent(1700000000000); },
       "0A 06 00 16 00 26 00 36 07 " + Text("dt_clck") +
           " 4C 58 0C 6D 00 0C 73 00 00 01 8B CF E5 68 00 80 01 90 01 A6 00 0B"},
      {"frame of a 100-byte payload: head and tail",
       [] {
         // A 100-byte payload plus a 2-byte head and a 2-byte tail makes 104 bytes, 0x68. Only the
         // head and tail are kept. If the size is wrong the whole frame comes back, so the
         // mismatch is visible.
         const std::string frame = FramePayload(std::string(100, 'p')).value_or("");
         return frame.size() == 104 ? frame.substr(0, 2) + frame.substr(102) : frame;
       },
       "00 68 0D 0A"},
      {"request payload: header map and body",
       [&] {
         // The payload is the frame minus its 2-byte length head and its CRLF tail. Its header map
         // (08 00 07, seven entries) is followed by the body "abc" as a byte list at tag 1.
         const auto package = BuildSocketRequestPackage("abc", protected_key);
         const auto frame = package ? EncodeFrame(*package) : std::nullopt;
         return frame ? frame->substr(2, frame->size() - 4) : "";
       },
       payload_head},
      {"32 compressed bytes: 16 bytes of 0x10", [] { return Padded(32).substr(32); },
       Spaced(std::string(16, '\x10'))},
      {"33 compressed bytes: 15 bytes of 0x0F", [] { return Padded(33).substr(33); },
       Spaced(std::string(15, '\x0F'))},
  };
  // Both sides are compared as spaced hex, so failures print readable bytes. Passing the expected
  // text through Bytes and then Spaced also evens out its spacing.
  for (const Case& c : cases) EXPECT_EQ(Spaced(c.make()), Spaced(Bytes(c.expected))) << c.name;
}

}  // namespace
