/*
 * Checks how mirolan-reg turns registry values and key paths into text and back. FormatData and
 * TypeName print a type and its raw bytes. Bytes that do not fit the type's layout are shown as
 * hex, so nothing is lost. ParseData, ParseType and ParseHex read text back into bytes or a type,
 * and ParseData leaves a reason when it refuses. ParseKeySpec splits a hive-prefixed path into a
 * root handle and a sub-key.
 */
#include "tools/mirolan-reg/value_text.h"

#include <gtest/gtest.h>

#include "tools/mirolan-reg/key_spec.h"

namespace {

using namespace platform;
using mirolan_reg::FormatData;
using mirolan_reg::ParseData;
using mirolan_reg::ParseHex;
using mirolan_reg::ParseKeySpec;
using mirolan_reg::ParseType;

// Builds a byte vector from int literals, keeping the low eight bits of each, so cases can mix
// characters and numbers.
std::vector<uint8_t> B(std::initializer_list<int> bytes) {
  std::vector<uint8_t> out;
  for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
  return out;
}

TEST(MirolanRegText, FormatData_ShowsEachTypeStably) {
  struct Case {
    DWORD type;
    std::vector<uint8_t> data;
    std::string shown;
  };
  // Text types print only when the bytes are whole UTF-16LE units ending in exactly one
  // terminator, or two for REG_MULTI_SZ, whose strings are joined by a literal \0. An odd length,
  // a missing terminator or an inner terminator falls back to hex:. Numbers print as decimal then
  // hex only at exactly 4 or 8 bytes. REG_BINARY and unknown types print bare hex.
  const Case cases[] = {
      {REG_SZ, B({'h', 0, 'i', 0, 0, 0}), "hi"},
      {REG_SZ, B({0, 0}), ""},
      {REG_SZ, B({0x96, 0x5C, 0, 0}), "岖"},
      {REG_EXPAND_SZ, B({'%', 0, 'T', 0, '%', 0, 0, 0}), "%T%"},
      {REG_SZ, B({'A', 0, 'B'}), "hex:410042"},
      {REG_SZ, B({'A', 0, 'B', 0}), "hex:41004200"},
      {REG_SZ, B({'A', 0, 0, 0, 'B', 0, 0, 0}), "hex:4100000042000000"},
      {REG_SZ, {}, "hex:"},
      {REG_MULTI_SZ, B({'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}), "a\\0b"},
      {REG_MULTI_SZ, B({0, 0}), ""},
      {REG_MULTI_SZ, B({'a', 0, 0, 0}), "hex:61000000"},
      {REG_DWORD, B({0xD0, 0x07, 0, 0}), "2000 (0x7d0)"},
      {REG_DWORD, B({1, 2}), "hex:0102"},
      {REG_QWORD, B({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
       "18446744073709551615 (0xffffffffffffffff)"},
      {REG_QWORD, B({1, 0, 0, 0}), "hex:01000000"},
      {REG_BINARY, B({0xDE, 0xAD, 0x00}), "DEAD00"},
      {REG_BINARY, {}, ""},
      {0x99, B({1}), "01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(FormatData(c.type, c.data), c.shown);
  }
  EXPECT_EQ(mirolan_reg::TypeName(REG_QWORD), "REG_QWORD");
  // An unknown type is named by its decimal value: 0x99 is 153.
  EXPECT_EQ(mirolan_reg::TypeName(0x99), "REG_TYPE(153)");
}

TEST(MirolanRegText, ParseData_NumbersTextAndBytes) {
  std::string why;
  // Numbers are stored little-endian: 2000 is 0x7D0, so D0 07 00 00. Negative input wraps to two's
  // complement, so -1 becomes all FF.
  EXPECT_EQ(ParseData(REG_DWORD, "2000", &why), B({0xD0, 0x07, 0, 0}));
  EXPECT_EQ(ParseData(REG_DWORD, "0xFFFFFFFF", &why), B({0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(ParseData(REG_DWORD, "-1", &why), B({0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(ParseData(REG_QWORD, "-2", &why), B({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(ParseData(REG_QWORD, "18446744073709551615", &why), std::vector<uint8_t>(8, 0xFF));
  // Text becomes UTF-16LE with a two-byte terminator, so an empty string still yields 00 00.
  EXPECT_EQ(ParseData(REG_SZ, "a岚", &why), B({'a', 0, 0x9A, 0x5C, 0, 0}));
  EXPECT_EQ(ParseData(REG_SZ, "", &why), B({0, 0}));
  // Hex digits may be of either case, with ':', ',' and spaces between byte pairs.
  EXPECT_EQ(ParseData(REG_BINARY, "de:AD, 00", &why), B({0xDE, 0xAD, 0}));
  // Each refusal must leave a reason. The inputs are empty, non-numeric, 2^32, a fraction, a bare
  // 0x, one below the signed 32-bit minimum, and a leading space.
  for (const char* bad : {"", "x", "4294967296", "1.5", "0x", "-2147483649", " 1"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseData(REG_DWORD, bad, &why));
    EXPECT_FALSE(why.empty());
  }
  EXPECT_FALSE(ParseData(REG_QWORD, "18446744073709551616", &why));
  EXPECT_FALSE(ParseData(REG_BINARY, "abc", &why));
  EXPECT_FALSE(ParseData(REG_MULTI_SZ, "a", &why));  // only through hex:TYPE
}

TEST(MirolanRegText, ParseTypeAndHex) {
  // Names match in any case, and numbers may be decimal or 0x hex, as 7 and 0x0b show.
  EXPECT_EQ(ParseType("reg_sz"), REG_SZ);
  EXPECT_EQ(ParseType("REG_QWORD"), REG_QWORD);
  EXPECT_EQ(ParseType("7"), REG_MULTI_SZ);
  EXPECT_EQ(ParseType("0x0b"), REG_QWORD);
  EXPECT_FALSE(ParseType("REG_WORD"));
  EXPECT_FALSE(ParseType("-1"));
  EXPECT_EQ(ParseHex(""), std::vector<uint8_t>());
  EXPECT_EQ(ParseHex("00ff"), B({0, 0xFF}));
  // An odd digit count or a non-hex digit is refused, while empty input gives an empty vector, not
  // a failure.
  EXPECT_FALSE(ParseHex("0"));
  EXPECT_FALSE(ParseHex("zz"));
}

TEST(MirolanRegText, ParseKeySpec_HivesAndPaths) {
  // Short hive names match in any case and a trailing backslash is dropped. Display uses the long
  // hive name, and Child appends one backslash-joined part.
  auto lm = ParseKeySpec("hklm\\SOFTWARE\\Zorvane\\Mirolan\\");
  ASSERT_TRUE(lm);
  EXPECT_EQ(lm->root, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(lm->sub_key, L"SOFTWARE\\Zorvane\\Mirolan");
  EXPECT_EQ(lm->Display(), L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvane\\Mirolan");
  EXPECT_EQ(lm->Child(L"Env").Display(), L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvane\\Mirolan\\Env");
  auto cr = ParseKeySpec("HKEY_CLASSES_ROOT");
  ASSERT_TRUE(cr);
  EXPECT_EQ(cr->root, HKEY_CLASSES_ROOT);
  EXPECT_EQ(cr->Display(), L"HKEY_CLASSES_ROOT");
  EXPECT_EQ(ParseKeySpec("HKCU\\x")->root, HKEY_CURRENT_USER);
  EXPECT_EQ(ParseKeySpec("HKU")->root, HKEY_USERS);
  // Refused: an unknown hive, an empty spec, and a path whose hive is not its first part.
  EXPECT_FALSE(ParseKeySpec("HKXX\\a"));
  EXPECT_FALSE(ParseKeySpec(""));
  EXPECT_FALSE(ParseKeySpec("SOFTWARE\\HKLM"));
}

}  // namespace
