// Folders for tests that run something as another user: made where that user can enter them,
// also when $TMPDIR lies inside a folder of mode 0700 (what mktemp -d gives), by root, the one
// user who may run anything as another; any other user's stay in $TMPDIR.
#include "tests/support/test_util/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/test_util/scoped_env.h"

namespace {

namespace fs = std::filesystem;

TEST(TempDir, ForEveryoneIsMadeWhereOtherUsersCanEnterWhateverTmpdirIs) {
  const test_support::TempDir closed("closed");  // mode 0700
  ASSERT_FALSE(closed.path().empty());
  ASSERT_TRUE(fs::create_directory(closed.path() / "tmp"));
  struct Case {
    const char* what;
    fs::path tmpdir;
    bool inside;  // whether the folder is made below $TMPDIR
  };
  const bool root = ::geteuid() == 0;
  const bool open = !root || test_support::OthersMayEnter(fs::temp_directory_path());
  for (const Case& c : {Case{"TMPDIR inside a 0700 folder", closed.path() / "tmp", !root},
                        Case{"TMPDIR as it is", fs::temp_directory_path(), open}}) {
    SCOPED_TRACE(c.what);
    const test_support::ScopedEnv tmpdir("TMPDIR", c.tmpdir.string());
    EXPECT_FALSE(test_support::OthersMayEnter(closed.path()));
    // What scripts/test looks at after the run: the folders made outside TMPDIR.
    const fs::path outside_log = closed.path() / "outside.log";
    fs::remove(outside_log);
    const test_support::ScopedEnv log("MIROLAN_TEST_FOLDER_LOG", outside_log.string());
    const test_support::TempDir mine("mine");
    EXPECT_EQ(mine.path().parent_path(), c.tmpdir);
    const test_support::TempDir shared("shared", test_support::Reach::kEveryone);
    std::ifstream noted(outside_log);
    const std::string noted_text((std::istreambuf_iterator<char>(noted)),
                                 std::istreambuf_iterator<char>());
    EXPECT_EQ(noted_text, shared.path().empty() || c.inside ? "" : shared.path().string() + "\n");
    if (!test_support::OthersMayEnter("/tmp") && !open) {
      EXPECT_TRUE(shared.path().empty());
      continue;
    }
    ASSERT_FALSE(shared.path().empty());
    if (root) {
      EXPECT_TRUE(test_support::OthersMayEnter(shared.path()));
    }
    EXPECT_EQ(shared.path().parent_path() == c.tmpdir, c.inside);
    struct stat st {};
    ASSERT_EQ(::stat(shared.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
  }
}

// A test whose folder cannot be made fails saying why: the folder that refused and the
// system's reason.
TEST(TempDir, SaysWhyNoFolderCouldBeMade) {
  const test_support::TempDir scratch("scratch");
  ASSERT_FALSE(scratch.path().empty()) << scratch.error();
  const fs::path missing = scratch.path() / "missing";
  struct Case {
    const char* what;
    std::string tmpdir;
    std::string error;
  };
  for (const Case& c : {Case{"TMPDIR missing", missing.string(), "no temporary folder: "},
                        Case{"TMPDIR where no folder can be made", "/proc",
                             "cannot make a folder in /proc: "}}) {
    SCOPED_TRACE(c.what);
    const test_support::ScopedEnv tmpdir("TMPDIR", c.tmpdir);
    const test_support::TempDir dir("refused");
    EXPECT_TRUE(dir.path().empty());
    EXPECT_EQ(dir.error().rfind(c.error, 0), 0u) << dir.error();
    EXPECT_GT(dir.error().size(), c.error.size()) << "the system's reason";
  }
}

}  // namespace
