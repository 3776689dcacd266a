/*
 * Checks the GUID and locale helpers. NewGuidString must give 36-character uppercase version-4
 * GUID text without braces, distinct on each call, and FormatGuid lays out 16 bytes in the memory
 * layout of a GUID. LocaleNameFromPosix turns a POSIX locale text into a language-region name with
 * DEFAULT_VALUE for any part it cannot take. GetLocaleName reads the first non-empty of LC_ALL,
 * LC_MESSAGES and LANG, which the LocaleEnv fixture sets per case and restores afterwards.
 */
#include "common/utils/text_system.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(Guid, NewGuidIsUpperCaseVersion4WithoutBraces) {
  for (int i = 0; i < 100; ++i) {
    const std::string guid = utils::NewGuidString();
    ASSERT_EQ(guid.size(), 36u) << guid;
    for (size_t pos = 0; pos < guid.size(); ++pos) {
      // Dashes at 8, 13, 18 and 23 give the 8-4-4-4-12 groups; every other character must be an
      // uppercase hex digit.
      if (pos == 8 || pos == 13 || pos == 18 || pos == 23) {
        EXPECT_EQ(guid[pos], '-') << guid;
      } else {
        EXPECT_TRUE((guid[pos] >= '0' && guid[pos] <= '9') || (guid[pos] >= 'A' && guid[pos] <= 'F'))
            << guid;
      }
    }
    // The version digit sits at index 14, the first of the third group.
    EXPECT_EQ(guid[14], '4') << guid;
    // The variant character at index 19 must be 8, 9, A or B.
    EXPECT_NE(std::string("89AB").find(guid[19]), std::string::npos) << guid;
  }
}

TEST(Guid, NewGuidsAreUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 10000; ++i) EXPECT_TRUE(seen.insert(utils::NewGuidString()).second);
  EXPECT_NE(utils::NewGuidString(), utils::FormatGuid({}));
}

TEST(Guid, FormatFollowsTheGuidMemoryLayout) {
  const std::array<uint8_t, 16> bytes = {0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE,
                                         0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  // The first four bytes are reversed (78 56 34 12 gives 12345678), each of the next two pairs is
  // reversed (BC 9A gives 9ABC, F0 DE gives DEF0), and the last eight bytes are printed in order.
  EXPECT_EQ(utils::FormatGuid(bytes), "12345678-9ABC-DEF0-0123-456789ABCDEF");
  EXPECT_EQ(utils::FormatGuid({}), "00000000-0000-0000-0000-000000000000");
}

TEST(Locale, NameFromPosixLocaleTexts) {
  struct Case { const char* posix; std::wstring name; };
  const Case cases[] = {
      {"zh_CN.UTF-8", L"zh-CN"},
      {"zh_CN.GBK", L"zh-CN"},
      {"en_US", L"en-US"},
      {"de_DE@euro", L"de-DE"},
      {"sr_RS.UTF-8@latin", L"sr-RS"},
      {"es_419.UTF-8", L"es-419"},
      {"fil_PH", L"fil-PH"},
      {"EN_us", L"en-US"},
      {"en", L"en-DEFAULT_VALUE"},
      {"en.UTF-8", L"en-DEFAULT_VALUE"},
      {"C", L"DEFAULT_VALUE-DEFAULT_VALUE"},
      {"C.UTF-8", L"DEFAULT_VALUE-DEFAULT_VALUE"},
      {"POSIX", L"DEFAULT_VALUE-DEFAULT_VALUE"},
      {"", L"DEFAULT_VALUE-DEFAULT_VALUE"},
      {"zh_CHN", L"zh-DEFAULT_VALUE"},
      {"1x_CN", L"DEFAULT_VALUE-CN"},
  };
  // The encoding and any @modifier are dropped and letter case is normalized ("EN_us" gives
  // en-US); a language of two or three letters and a region of two letters or three digits are
  // taken. A part that does not fit becomes DEFAULT_VALUE, so "zh_CHN" gives zh-DEFAULT_VALUE and
  // "1x_CN" gives DEFAULT_VALUE-CN.
  for (const auto& c : cases) EXPECT_EQ(utils::LocaleNameFromPosix(c.posix), c.name) << c.posix;
}

// Sets or clears the locale variables for one test and restores them afterwards.
class LocaleEnv : public ::testing::Test {
 protected:
  static constexpr const char* kVars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  void SetUp() override {
    for (const char* var : kVars) {
      const char* value = std::getenv(var);
      // An unset variable is saved as nullopt, so TearDown unsets it rather than setting it empty.
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  void TearDown() override {
    for (size_t i = 0; i < saved_.size(); ++i) Set(kVars[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }
  static void Set(const char* var, const char* value) {
    if (value) setenv(var, value, 1); else unsetenv(var);
  }
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(LocaleEnv, GetLocaleNameTakesTheFirstSetVariable) {
  struct Case { const char* lc_all; const char* lc_messages; const char* lang; std::wstring name; };
  const Case cases[] = {
      {nullptr, nullptr, "zh_CN.UTF-8", L"zh-CN"},
      {nullptr, "ja_JP.UTF-8", "zh_CN.UTF-8", L"ja-JP"},
      {"fr_FR", "ja_JP.UTF-8", "zh_CN.UTF-8", L"fr-FR"},
      {"", "", "zh_TW.Big5", L"zh-TW"},  // empty counts as unset
      {"C", nullptr, "zh_CN.UTF-8", L"DEFAULT_VALUE-DEFAULT_VALUE"},
      {nullptr, nullptr, nullptr, L"DEFAULT_VALUE-DEFAULT_VALUE"},
  };
  for (const auto& c : cases) {
    Set("LC_ALL", c.lc_all);
    Set("LC_MESSAGES", c.lc_messages);
    Set("LANG", c.lang);
    // Every case sets all three variables, so nothing carries over from the previous case; a set
    // "C" in LC_ALL wins over LANG and gives both defaults.
    EXPECT_EQ(utils::GetLocaleName(), c.name);
  }
}

}  // namespace
