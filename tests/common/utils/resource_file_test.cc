// The utils test program embeds no resources: every lookup misses, and extraction reports
// success without writing, so a caller notices the missing file. Extraction of real resources
// is tested in tests/platform/resources, whose program carries some.
#include "common/utils/resource_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/base/wide.h"

namespace {

namespace fs = std::filesystem;

TEST(ExtractResourceToFile, ProgramWithoutResourcesWritesNothingAndReportsZero) {
  std::string pattern = (fs::temp_directory_path() / "resource_file_test.XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const fs::path target = dir / "install-resources" / "7za.dll";
  platform::HMODULE module = platform::GetModuleHandleW(nullptr);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(platform::FindResourceW(module, 103, L"CUSTOM"), nullptr);
  EXPECT_EQ(utils::ExtractResourceToFile(module, 103, platform::WideFromPath(target), L"CUSTOM"), 0u);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::is_directory(target.parent_path()));  // the folder is made before the lookup
  fs::remove_all(dir);
}

}  // namespace
