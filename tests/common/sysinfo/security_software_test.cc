/*
 * Checks how installed security products are scored. Five name keys carry weights 1, 10, 100, 1000
 * and 10000, and SecuritySoftwareSum adds the weights found in a list of product names.
 * QueryAntiVirusProducts reads that list from security_center.txt under root_.
 * DetectSecuritySoftware stores the sum as SecuritySoftwareType under the product key, and
 * GetSecuritySoftwareType reads the stored value.
 */
#include <sys/stat.h>

#include "common/env/registry_number.h"
#include "common/sysinfo/security_software.h"
#include "platform/security_center/security_center.h"
#include "tests/common/sysinfo/probe_fixture.h"

namespace {
constexpr wchar_t kProductKey[] = L"SOFTWARE\\Zorvane\\Mirolan";
}

TEST(SecuritySoftwareTest, WeightTable) {
  const auto& w = SecuritySoftwareWeights();
  EXPECT_EQ(w.size(), 5u);
  EXPECT_EQ(w.at(L"机盾助手"), 1);
  EXPECT_EQ(w.at(L"360"), 10);
  EXPECT_EQ(w.at(L"金山"), 100);
  EXPECT_EQ(w.at(L"瑞星"), 1000);
  EXPECT_EQ(w.at(L"火绒"), 10000);
}

TEST(SecuritySoftwareTest, SecuritySoftwareSum_Table) {
  struct Case {
    std::vector<std::wstring> names;
    int sum;
  };
  // Each weight is a different power of ten, so every digit of the sum shows whether one key
  // counted. All five keys give 11111, and two names sharing a key still give 10.
  const Case cases[] = {
      {{}, 0},
      {{L"360安全卫士", L"360杀毒"}, 10},            // counted once
      {{L"360 Total Security", L"火绒安全软件"}, 10010},
      {{L"360abc"}, 10},
      {{L"Windows Defender"}, 0},
      {{L"瑞星360"}, 1000},                          // the first key in order decides the name
      {{L"金山毒霸", L"机盾助手", L"瑞星杀毒", L"火绒", L"360"}, 11111},
      {{L"total360"}, 10},
  };
  for (const auto& c : cases) EXPECT_EQ(sysinfo::SecuritySoftwareSum(c.names), c.sum);
}

TEST(SecuritySoftwareTest, ContainsNoCase) {
  EXPECT_TRUE(ContainsNoCase(L"MirolanStore.exe", L"mirolanstore"));
  EXPECT_FALSE(ContainsNoCase(L"MirolanInstaller.exe", L"MirolanStore"));
}

TEST_F(ProbeTest, SecurityCenter_EmptyByDefaultFileForTests) {
  EXPECT_TRUE(QueryAntiVirusProducts().empty());
  // Both CRLF and LF end a line and the blank line is dropped, leaving three names; the last
  // carries no weight.
  WriteFile(root_ / "security_center.txt", "360安全卫士\r\n\r\n火绒安全\nWindows Defender\n");
  const auto names = QueryAntiVirusProducts();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], L"360安全卫士");
  EXPECT_EQ(names[1], L"火绒安全");
}

// A FIFO at the list's name (its open would wait for a writer for ever) is no list.
TEST_F(ProbeTest, SecurityCenter_AFifoIsRefusedAsNoList) {
  ASSERT_EQ(::mkfifo((root_ / "security_center.txt").c_str(), 0600), 0);
  EXPECT_TRUE(QueryAntiVirusProducts().empty());
}

TEST_F(ProbeTest, DetectSecuritySoftware_WritesSumAlsoZero) {
  DetectSecuritySoftware();
  // A sum of 0 is still written, so a stored zero differs from no value at all.
  EXPECT_EQ(env::ReadRegQword(platform::HKEY_LOCAL_MACHINE, kProductKey, L"SecuritySoftwareType"), 0u);
  WriteFile(root_ / "security_center.txt", "360安全卫士\n火绒安全\n");
  DetectSecuritySoftware();
  EXPECT_EQ(env::ReadRegQword(platform::HKEY_LOCAL_MACHINE, kProductKey, L"SecuritySoftwareType"), 10010u);
}

TEST_F(ProbeTest, GetSecuritySoftwareType_InstallerReadsStoredValueAndKeepsIt) {
  // This process is not the store: it never measures, it reads.
  WriteFile(root_ / "security_center.txt", "360\n");
  EXPECT_EQ(GetSecuritySoftwareType(), 0);  // nothing stored yet
  EXPECT_FALSE(env::ReadRegQword(platform::HKEY_LOCAL_MACHINE, kProductKey, L"SecuritySoftwareType"));
  DetectSecuritySoftware();
  // The first value read after detection is held, and a later detection with another list does not
  // change it.
  EXPECT_EQ(GetSecuritySoftwareType(), 10);
  WriteFile(root_ / "security_center.txt", "火绒\n");
  DetectSecuritySoftware();
  EXPECT_EQ(GetSecuritySoftwareType(), 10);  // the first value read stays
}
