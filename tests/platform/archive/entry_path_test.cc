/*
 * Checks SafeEntryComponents against a table of wide entry names. An accepted name becomes its
 * UTF-8 components, with '/' and '\\' both treated as separators and empty or "." parts dropped. A
 * refused name (one with a ".." part anywhere, an absolute or drive-prefixed name, one with
 * nothing left after dropping, or one with an embedded NUL) yields no value.
 */
#include "platform/archive/entry_path.h"

#include <gtest/gtest.h>

#include "platform/base/wide.h"

namespace platform::archive {
namespace {

struct PathCase {
  std::wstring path;
  // An empty vector marks a refusal, which is consistent because no name that is accepted may
  // reduce to zero components ("", "." and "./" are refused).
  std::vector<std::string> expected;  // empty: refused
};

TEST(SafeEntryComponents, SplitsOrRefusesAsWindowsWould) {
  const std::vector<PathCase> cases = {
      {L"Setup.exe", {"Setup.exe"}},
      {L"resources/icon/apk.ico", {"resources", "icon", "apk.ico"}},
      {L"resources\\icon\\apk.ico", {"resources", "icon", "apk.ico"}},
      {L"a//./b/", {"a", "b"}},
      {L"./a", {"a"}},
      {L"..a/b..", {"..a", "b.."}},
      {L"\u00e9t\u00e9/\u5c9a.txt", {"\xc3\xa9t\xc3\xa9", "\xe5\xb2\x9a.txt"}},
      {L"../evil.txt", {}},
      {L"a/../../evil.txt", {}},
      {L"a\\..\\evil.txt", {}},
      {L"a/..", {}},
      {L"..", {}},
      {L"/etc/passwd", {}},
      {L"\\Windows\\evil.dll", {}},
      {L"C:\\evil.dll", {}},
      {L"c:evil.dll", {}},
      {L"", {}},
      {L".", {}},
      {L"./", {}},
      {std::wstring(L"a\0b", 3), {}},
  };
  for (const PathCase& c : cases) {
    const auto got = SafeEntryComponents(c.path);
    if (c.expected.empty()) {
      EXPECT_FALSE(got.has_value()) << "should refuse " << platform::WideToUtf8(c.path);
    } else {
      // ASSERT rather than EXPECT, so that *got is never read from an empty optional.
      ASSERT_TRUE(got.has_value()) << "should accept " << platform::WideToUtf8(c.path);
      EXPECT_EQ(*got, c.expected);
    }
  }
}

}  // namespace
}  // namespace platform::archive
