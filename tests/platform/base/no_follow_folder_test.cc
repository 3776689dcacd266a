#include "platform/base/no_follow_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/test_util/temp_dir.h"
#include "tests/support/test_util/victim.h"

namespace {

namespace fs = std::filesystem;
using platform::FolderRefusal;

// What stands at a folder of the chain decides: missing folders are made, a folder of another
// user is used as it is (owner and mode kept), and a link (to a folder or dangling) or a file
// is refused with its path, nothing made at or below it.
TEST(MakeFolderChainNoFollow, WhatStandsAtEachFolderDecides) {
  const test_support::TempDir temp("no_follow_folder");
  const fs::path base = temp.path();
  fs::create_directory(base / "outside");
  const test_support::Victim victim(base / "outside");
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;  // at base/a/b
    FolderRefusal want;
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&) {}, FolderRefusal::kNone},
      {"another user's folder",
       [](const fs::path& p) {
         fs::create_directory(p);
         ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
         ASSERT_EQ(::chmod(p.c_str(), 0775), 0);
       },
       FolderRefusal::kNone},
      {"a link to a folder", [&](const fs::path& p) { fs::create_symlink(victim.folder(), p); },
       FolderRefusal::kLink},
      {"a dangling link",
       [&](const fs::path& p) { fs::create_symlink(base / "outside" / "made", p); },
       FolderRefusal::kLink},
      {"a file", [](const fs::path& p) { std::ofstream(p) << "x"; }, FolderRefusal::kNotFolder},
  };
  // Only root may give a folder to another user: without, that case is left out (and said).
  const std::optional<std::string> no_foreign = test_support::CannotGiveFilesAway();
  for (const Case& c : cases) {
    if (no_foreign && std::string_view(c.what) == "another user's folder") continue;
    SCOPED_TRACE(c.what);
    fs::remove_all(base / "a");
    fs::create_directory(base / "a");
    c.plant(base / "a" / "b");
    struct stat before {};
    ::lstat((base / "a" / "b").c_str(), &before);
    fs::path refused;
    EXPECT_EQ(platform::MakeFolderChainNoFollow(base, fs::path("a") / "b" / "c", 0777, &refused),
              c.want);
    if (c.want == FolderRefusal::kNone) {
      EXPECT_TRUE(fs::is_directory(base / "a" / "b" / "c"));
      struct stat after {};
      ASSERT_EQ(::lstat((base / "a" / "b").c_str(), &after), 0);
      if (before.st_ino != 0) {
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_mode, before.st_mode);
      }
    } else {
      EXPECT_EQ(refused, base / "a" / "b");
      EXPECT_FALSE(fs::exists(base / "outside" / "made"));
    }
    EXPECT_TRUE(victim.Untouched());
  }
  EXPECT_EQ(platform::MakeFolderChainNoFollow(base, fs::path("a") / ".." / "b", 0777),
            FolderRefusal::kFailed);
  if (no_foreign) GTEST_SKIP() << "another user's folder: " << *no_foreign;
}

}  // namespace
