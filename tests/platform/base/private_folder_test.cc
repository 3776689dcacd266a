/*
 * Checks MakePrivateFolder and MakePrivateFolderChain. A folder is made, or reused when it is
 * already a folder of the effective user, and its mode only ever loses bits. A link, a file or
 * another user's folder is refused with a FolderRefusal and left as it was. When a folder of the
 * usual path is refused, the chain call moves to a fresh sibling folder and reports what it
 * refused and why. Cases that need another user's folder are skipped, with the reason, when
 * CannotGiveFilesAway gives one.
 */
#include "platform/base/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/test_util/other_user.h"
#include "tests/support/test_util/temp_dir.h"
#include "tests/support/test_util/victim.h"

namespace {

namespace fs = std::filesystem;
using platform::FolderRefusal;

// The uid and gid given to the foreign folders and their file, checked again later to show that
// the owner was kept.
constexpr uid_t kNobody = 65534;

// Each test gets its own temporary folder holding an "outside" folder watched by a Victim, which
// the planted links point at. victim_ is optional because it can only be built in SetUp, once dir_
// is known.
class PrivateFolderTest : public ::testing::Test {
 public:
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(dir_.empty());
    fs::create_directory(dir_ / "outside");
    victim_.emplace(dir_ / "outside");
  }

  // A folder of another user, holding one file of theirs.
  fs::path ForeignFolder(const std::string& name) {
    const fs::path folder = dir_ / name;
    fs::create_directories(folder);
    std::ofstream(folder / "theirs.txt") << "theirs";
    // chown to another user needs privilege, so callers use this only when CannotGiveFilesAway
    // gives no reason.
    EXPECT_EQ(::chown((folder / "theirs.txt").c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
    // The folder is left open to all, and a later check expects this 0777 to be unchanged, showing
    // that a refused folder is not tightened.
    EXPECT_EQ(::chmod(folder.c_str(), 0777), 0);
    return folder;
  }

  // Uses lstat, so a link is described as itself rather than as its target; a failed call returns
  // the zeroed struct.
  static struct stat Stat(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
  }

  test_support::TempDir temp_{"private_folder"};
  fs::path dir_;
  std::optional<test_support::Victim> victim_;
};

TEST_F(PrivateFolderTest, WhatStandsAtTheNameDecides) {
  fs::create_symlink(victim_->folder(), dir_ / "link");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  std::ofstream(dir_ / "file") << "x";
  const std::optional<std::string> no_foreign = test_support::CannotGiveFilesAway();
  if (!no_foreign) ForeignFolder("foreign");
  fs::create_directory(dir_ / "mine_open");
  // The user's own folder, opened to everyone, to show it is reused and tightened rather than
  // refused.
  fs::permissions(dir_ / "mine_open", fs::perms::all);

  struct Case {
    const char* name;
    FolderRefusal refusal;
  };
  // Only kOtherOwner depends on the owner; a path through ".." gives kFailed.
  const Case cases[] = {
      {"missing", FolderRefusal::kNone},
      {"mine_open", FolderRefusal::kNone},
      {"link", FolderRefusal::kLink},
      {"dangling", FolderRefusal::kLink},
      {"file", FolderRefusal::kNotFolder},
      {"foreign", FolderRefusal::kOtherOwner},
      {"missing/../x/y", FolderRefusal::kFailed},
  };
  for (const Case& c : cases) {
    // Without the foreign folder, its case would find nothing at the name and the result would not
    // be a refusal, so the case is skipped.
    if (no_foreign && c.refusal == FolderRefusal::kOtherOwner) continue;
    EXPECT_EQ(platform::MakePrivateFolder(dir_ / c.name, 0700), c.refusal) << c.name;
  }
  // Both the made folder and the reused one end up owned by the effective user with exactly 0700;
  // mine_open's 0777 ANDed with 0700 gives 0700.
  for (const char* used : {"missing", "mine_open"}) {
    const struct stat st = Stat(dir_ / used);
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << used;
    EXPECT_EQ(st.st_uid, ::geteuid()) << used;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << used;
  }
  // Nothing refused was changed: the links stay links, the other user keeps folder and mode.
  EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling"));
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  EXPECT_TRUE(victim_->Untouched());
  // GTEST_SKIP ends the test here and marks it skipped, after every check that needs no foreign
  // folder has run.
  if (no_foreign) GTEST_SKIP() << "another user's folder: " << *no_foreign;
  EXPECT_EQ(Stat(dir_ / "foreign").st_uid, kNobody);
  EXPECT_EQ(Stat(dir_ / "foreign").st_mode & 07777, 0777u);
  EXPECT_TRUE(fs::exists(dir_ / "foreign" / "theirs.txt"));
}

// The kept mode is the existing mode ANDed with the one asked for, so bits are only ever removed.
TEST_F(PrivateFolderTest, ModeOnlyEverLosesBits) {
  fs::create_directory(dir_ / "tight");
  fs::permissions(dir_ / "tight", fs::perms::owner_all);
  EXPECT_EQ(platform::MakePrivateFolder(dir_ / "tight", 0755), FolderRefusal::kNone);
  // 0700 & 0755 = 0700: asking for 0755 does not open a tighter folder.
  EXPECT_EQ(Stat(dir_ / "tight").st_mode & 07777, 0700u);
  fs::create_directory(dir_ / "shared");
  ::chmod((dir_ / "shared").c_str(), 01777);
  EXPECT_EQ(platform::MakePrivateFolder(dir_ / "shared", 0755), FolderRefusal::kNone);
  // 01777 & 0755 = 0755: the sticky bit and the write bits for others are dropped.
  EXPECT_EQ(Stat(dir_ / "shared").st_mode & 07777, 0755u);
}

TEST_F(PrivateFolderTest, ChainUsesTheUsualFoldersWhenTheyAreFine) {
  const auto chain = platform::MakePrivateFolderChain(dir_, fs::path("Zorvane") / "Mirolan", 0700);
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->path, dir_ / "Zorvane" / "Mirolan");
  EXPECT_TRUE(chain->refused.empty());
  EXPECT_EQ(chain->why, FolderRefusal::kNone);
  // Both levels are made with the requested mode.
  EXPECT_EQ(Stat(dir_ / "Zorvane").st_mode & 07777, 0700u);
  EXPECT_EQ(Stat(dir_ / "Zorvane" / "Mirolan").st_mode & 07777, 0700u);
  // A path that is absolute, contains "..", climbs out of the base or is empty gets no result at
  // all rather than a FolderRefusal.
  for (const char* bad : {"..", "/abs", "a/../b", ""}) {
    EXPECT_FALSE(platform::MakePrivateFolderChain(dir_, bad, 0700)) << bad;
  }
}

TEST_F(PrivateFolderTest, ChainMovesToAFreshSiblingAndLeavesTheBadOneAlone) {
  // The first fallback sibling is the top name followed by a dash, the effective uid, a dash and
  // 1; for uid 1000 the suffix is "-1000-1".
  const std::string sibling = "Zorvane-" + std::to_string(::geteuid()) + "-1";
  struct Case {
    const char* what;
    // A plain function pointer that takes the fixture, so lambdas without captures can still reach
    // victim_, dir_ and ForeignFolder.
    void (*plant)(PrivateFolderTest&);
    FolderRefusal why;
  };
  const Case cases[] = {
      {"top is a link",
       [](PrivateFolderTest& t) { fs::create_symlink(t.victim_->folder(), t.dir_ / "Zorvane"); },
       FolderRefusal::kLink},
      {"top is another user's", [](PrivateFolderTest& t) { t.ForeignFolder("Zorvane"); },
       FolderRefusal::kOtherOwner},
      {"inner is a link",
       [](PrivateFolderTest& t) {
         fs::create_directory(t.dir_ / "Zorvane");
         fs::create_symlink(t.victim_->folder(), t.dir_ / "Zorvane" / "Mirolan");
       },
       FolderRefusal::kLink},
      {"inner is another user's", [](PrivateFolderTest& t) { t.ForeignFolder("Zorvane/Mirolan"); },
       FolderRefusal::kOtherOwner},
  };
  std::optional<std::string> not_planted;
  for (const Case& c : cases) {
    if (c.why == FolderRefusal::kOtherOwner) {
      // The reason is kept for the skip at the end, and the other cases still run.
      if (const auto why = test_support::CannotGiveFilesAway()) {
        not_planted = std::string(c.what) + ": " + *why;
        continue;
      }
    }
    c.plant(*this);
    const auto chain =
        platform::MakePrivateFolderChain(dir_, fs::path("Zorvane") / "Mirolan", 0700);
    ASSERT_TRUE(chain) << c.what;
    // Whether the top folder or the inner one was refused, the fallback replaces the top folder
    // with the sibling and keeps the inner name.
    EXPECT_EQ(chain->path, dir_ / sibling / "Mirolan") << c.what;
    // refused always names the full usual path, even when only its top folder was bad.
    EXPECT_EQ(chain->refused, dir_ / "Zorvane" / "Mirolan") << c.what;
    EXPECT_EQ(chain->why, c.why) << c.what;
    EXPECT_EQ(Stat(chain->path).st_uid, ::geteuid()) << c.what;
    EXPECT_EQ(Stat(chain->path).st_mode & 07777, 0700u) << c.what;
    // Whatever was planted at the top name is still there: the fallback neither removed it nor
    // went through it.
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir_ / "Zorvane"))) << c.what;
    EXPECT_TRUE(victim_->Untouched()) << c.what;
    // The next case plants afresh.
    fs::remove_all(dir_ / "Zorvane");
    fs::remove_all(dir_ / sibling);
  }
  if (not_planted) GTEST_SKIP() << *not_planted;
}

TEST_F(PrivateFolderTest, ChainEndsAtOneFreshFolderWhenEverySiblingIsTaken) {
  const std::string stem = "Zorvane-" + std::to_string(::geteuid()) + "-";
  // The top name and the numbered siblings 1 to 8 are all links, so no numbered sibling can be
  // used.
  fs::create_symlink(victim_->folder(), dir_ / "Zorvane");
  for (int n = 1; n <= 8; ++n)
    fs::create_symlink(victim_->folder(), dir_ / (stem + std::to_string(n)));
  const auto first = platform::MakePrivateFolderChain(dir_, fs::path("Zorvane") / "Mirolan", 0700);
  ASSERT_TRUE(first);
  const fs::path top = first->path.parent_path();
  EXPECT_EQ(top.parent_path(), dir_);
  EXPECT_EQ(top.filename().string().rfind(stem, 0), 0u);
  // The fresh top folder's name is the stem followed by six further characters.
  EXPECT_EQ(top.filename().string().size(), stem.size() + 6);
  EXPECT_FALSE(fs::is_symlink(top));
  // A second call with the same taken siblings finds and reuses the same fresh folder rather than
  // making another.
  const auto again = platform::MakePrivateFolderChain(dir_, fs::path("Zorvane") / "Mirolan", 0700);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->path, first->path);
  EXPECT_TRUE(victim_->Untouched());
}

}  // namespace
