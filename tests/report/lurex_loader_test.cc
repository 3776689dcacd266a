// The device-id library loader against stand-in libraries on disk: every result code.
#include "report/lurex_loader.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_util/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The app key passed to every Init unless a test gives another.
constexpr char kKey[] = "MIROLANINSTALL01";

class LurexLoaderTest : public ::testing::Test {
 protected:
  // A folder holding `library` as "lurex.dll".
  fs::path FolderWith(const fs::path& library, const char* name) {
    const fs::path folder = temp_.path() / name;
    fs::create_directories(folder);
    fs::copy_file(library, folder / "lurex.dll");
    return folder;
  }

  // Only the key and the folder vary; an empty folder path is the case looking beside the test
  // program.
  int Init(LurexLoader& loader, const fs::path& folder, const std::string& key = kKey) {
    return loader.Init(key, 0, "", {}, "", false, folder);
  }

  test_support::TempDir temp_{"lurex"};
};

// Each case runs Init twice on one loader, so a failure must give the same code again.
TEST_F(LurexLoaderTest, ResultCodes) {
  std::ofstream(temp_.path() / "garbage.dll") << "not a library";
  struct Case {
    const char* name;
    fs::path folder;
    int code;
  };
  const Case cases[] = {
      {"beside the test program (none there)", fs::path(), LurexLoader::kNoLibrary},
      {"empty folder", temp_.path() / "empty", LurexLoader::kNoLibrary},
      {"not a library", FolderWith(temp_.path() / "garbage.dll", "garbage"),
       LurexLoader::kLoadFailed},
      {"no a1", FolderWith(LUREX_NO_INIT_LIBRARY, "no-init"), LurexLoader::kNoInitExport},
      {"good", FolderWith(LUREX_LIBRARY, "good"), LurexLoader::kOk},
  };
  // The FolderWith folders are made while the cases are built; the empty folder is made here,
  // before the loop reads any case.
  fs::create_directories(temp_.path() / "empty");
  for (const Case& c : cases) {
    LurexLoader loader;
    EXPECT_EQ(Init(loader, c.folder), c.code) << c.name;
    EXPECT_EQ(Init(loader, c.folder), c.code) << c.name << ", tried again";
  }
}

TEST_F(LurexLoaderTest, AFailedInitIsTriedAgainAndTheIdIsFetchedOnlyThen) {
  const fs::path folder = FolderWith(LUREX_LIBRARY, "good");
  LurexLoader loader;
  // The library's a1 export refuses this key, so Init fails and no id may be read yet.
  EXPECT_EQ(Init(loader, folder, "FAILFAILFAILFAIL"), LurexLoader::kInitFailed);
  EXPECT_EQ(loader.GetId(), "") << "no id before a1 succeeded";
  EXPECT_EQ(Init(loader, folder), LurexLoader::kOk);
  EXPECT_EQ(loader.GetId(), "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
  // Once Init has succeeded, later calls return kOk without looking in the folder again.
  EXPECT_EQ(Init(loader, fs::path("/nowhere")), LurexLoader::kOk) << "ready stays";
}

// An empty map gives empty text rather than "{}"; keys come out sorted, and the quote, backslash,
// newline and the 0x01 byte are escaped.
TEST(LurexParamsJson, EmptyMapIsEmptyTextAndValuesAreEscaped) {
  EXPECT_EQ(LurexParamsJson({}), "");
  EXPECT_EQ(LurexParamsJson({{"b", "x\"\\\n\x01"}, {"a", "1"}}),
            "{\"a\":\"1\",\"b\":\"x\\\"\\\\\\n\\u0001\"}");
}

}  // namespace
