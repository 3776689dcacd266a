// CollectDiagnosis over a prepared machine root: the package, unpacked with the archive layer,
// holds exactly what the log sources select; links, other letter cases, non-version folders and
// files of 50 MiB or more stay out; the first file of a name wins.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/env/product_env.h"
#include "common/feedback/diagnosis.h"
#include "common/sysinfo/machine_guid.h"
#include "platform/base/wide.h"
#include "tests/support/diagnosis_machine/diagnosis_machine.h"
#include "tests/support/test_util/captured_run.h"
#include "tests/support/test_util/other_user.h"
#include "tests/support/test_util/temp_dir.h"

namespace feedback_test {
namespace {

namespace fs = std::filesystem;

using test_support::FileNames;
using test_support::kSystemArchiveLibrary;
using test_support::ReadFile;
using test_support::WriteFile;
using test_support::WriteSparse;

class CollectTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(machine_.dir().empty()); }
  const fs::path& dir() const { return machine_.dir(); }

  test_support::DiagnosisMachine machine_;
};

TEST_F(CollectTest, PackageHoldsExactlyTheSelectedFiles) {
  const std::set<std::string> expected = machine_.Prepare();
  machine_.InstallArchiveLibrary();
  const fs::path archive = dir() / "out" / "MirolanDiagnosis-1.7z";
  CollectDiagnosis(platform::WideFromPath(archive), {});

  ASSERT_TRUE(fs::is_regular_file(archive));
  EXPECT_FALSE(fs::exists(archive.parent_path() / "MirolanDiagnosis")) << "staging removed";
  const fs::path unpacked = machine_.Unpack(archive);
  EXPECT_EQ(FileNames(unpacked), expected);
  EXPECT_EQ(ReadFile(unpacked / "[setup-dup]same.log"), "first");
  EXPECT_EQ(ReadFile(unpacked / "[setup-y]a.log"), "a");
  EXPECT_EQ(fs::file_size(unpacked / "[render]near.log"), kMaxDiagnosisFileBytes - 1);

  const std::string log = ReadFile(unpacked / "diagnosis.log");
  EXPECT_EQ(log.rfind("CPU: ", 0), 0u) << log;
  EXPECT_NE(log.find("\r\nGUID: " + GetMachineGuid() + "\r\nChannelId: 2000\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\r\nMirolanVersion: 1.0.0.0\r\nImageVersion: 1.0.0.0\r\n"),
            std::string::npos);
}

TEST_F(CollectTest, ExtraFilesUnderTheirOwnNamesBelowTheLimit) {
  machine_.InstallArchiveLibrary();
  WriteFile(dir() / "extra" / "notes.txt", "n");
  WriteSparse(dir() / "extra" / "huge.bin", kMaxDiagnosisFileBytes);
  WriteFile(dir() / "outside" / "secret.txt", "s");
  fs::create_symlink(dir() / "outside" / "secret.txt", dir() / "extra" / "link.txt");
  fs::create_directories(dir() / "extra" / "folder");
  const fs::path archive = dir() / "out" / "a.7z";
  CollectDiagnosis(
      platform::WideFromPath(archive),
      {platform::WideFromPath(dir() / "extra" / "notes.txt"),
       platform::WideFromPath(dir() / "extra" / "huge.bin"),
       platform::WideFromPath(dir() / "extra" / "link.txt"),
       platform::WideFromPath(dir() / "extra" / "folder"),
       platform::WideFromPath(dir() / "extra" / "missing.txt")});
  const fs::path unpacked = machine_.Unpack(archive);
  const auto names = FileNames(unpacked);
  EXPECT_TRUE(names.count("notes.txt"));
  EXPECT_FALSE(names.count("huge.bin"));
  EXPECT_FALSE(names.count("link.txt"));
  EXPECT_FALSE(names.count("folder"));
}

TEST_F(CollectTest, WithoutTheArchiveLibraryNoArchiveAndNoStagingLeft) {
  WriteFile(machine_.TempDir0() / "mirolan_install.log", "x");
  const fs::path archive = dir() / "out" / "a.7z";
  WriteFile(archive, "an old archive");
  CollectDiagnosis(platform::WideFromPath(archive), {});
  EXPECT_FALSE(fs::exists(archive));
  EXPECT_FALSE(fs::exists(archive.parent_path() / "MirolanDiagnosis"));
}

TEST_F(CollectTest, StagingLinkIsRemovedNotFollowed) {
  machine_.InstallArchiveLibrary();
  WriteFile(dir() / "victim" / "keep.txt", "k");
  fs::create_directories(dir() / "out");
  fs::create_directory_symlink(dir() / "victim", dir() / "out" / "MirolanDiagnosis");
  const fs::path archive = dir() / "out" / "a.7z";
  CollectDiagnosis(platform::WideFromPath(archive), {});
  EXPECT_EQ(ReadFile(dir() / "victim" / "keep.txt"), "k");
  EXPECT_EQ(fs::directory_iterator(dir() / "victim")->path().filename(), "keep.txt");
  EXPECT_TRUE(fs::is_regular_file(archive));
}

TEST_F(CollectTest, StoreLibraryIsPreferredToTheWrittenOutCopy) {
  // A junk file where the installer's copy would be: only the store's library can pack.
  WriteFile(platform::PathFromWide(ProductEnv::Instance().TempDir(2)) / "7za.dll", "junk");
  fs::copy_file(kSystemArchiveLibrary,
                platform::PathFromWide(ProductEnv::Instance().ComponentInstallDir(1)) / "7za.dll");
  const fs::path archive = dir() / "out" / "a.7z";
  CollectDiagnosis(platform::WideFromPath(archive), {});
  EXPECT_TRUE(fs::is_regular_file(archive));
}

// Gives the whole tree below `path` to `uid` (links themselves, never their targets).
void GiveTree(const fs::path& path, uid_t uid) {
  ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
  for (auto it = fs::recursive_directory_iterator(path); it != fs::recursive_directory_iterator();
       ++it) {
    ASSERT_EQ(::lchown(it->path().c_str(), uid, uid), 0) << it->path();
  }
}

TEST_F(CollectTest, AccessDeniedSubfoldersAreSkippedAndTheRestCollected) {
  // The collector runs in a child as a user who may not enter two folders of the tree: this
  // user, for folders of mode 0000, or, when root (whom file modes do not stop), another user
  // for root's folders of mode 0700, in a machine that user can reach.
  const bool root = ::geteuid() == 0;
  if (root) {
    if (const auto why = test_support::CannotRunAsAnotherUser()) GTEST_SKIP() << *why;
  }
  constexpr uid_t kNobody = test_support::kOtherUser;
  test_support::DiagnosisMachine shared(root ? test_support::Reach::kEveryone
                                             : test_support::Reach::kOwner);
  const fs::path& folder = shared.dir();
  ASSERT_FALSE(folder.empty()) << test_support::kNoFolderForEveryone;
  const std::set<std::string> expected = shared.Prepare(false);
  shared.InstallArchiveLibrary();
  const fs::path components =
      platform::PathFromWide(ProductEnv::Instance().DataPath()) / "Component";
  WriteFile(components / "x" / "y" / "logs" / "locked" / "hidden.log", "hidden");
  WriteFile(components / "x" / "y" / "logs" / "zz.log", "after the locked folder");
  WriteFile(folder / "tmp" / "pmox_cgsdk" / "locked" / "hidden.log", "hidden");
  // Named while root still owns the temporary folder (root refuses one of another user's).
  const fs::path archive = shared.TempDir0() / "MirolanDiagnosis-2.7z";
  const fs::path locked_folders[] = {components / "x" / "y" / "logs" / "locked",
                                     folder / "tmp" / "pmox_cgsdk" / "locked"};
  std::vector<std::string> collect = {DIAGNOSIS_COLLECT_CHILD, archive.string()};
  if (root) {
    GiveTree(folder / "root", kNobody);
    GiveTree(folder / "tmp", kNobody);
    ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
    for (const fs::path& locked : locked_folders) {
      ASSERT_EQ(::lchown(locked.c_str(), 0, 0), 0);
      ASSERT_EQ(::chmod(locked.c_str(), 0700), 0);
    }
    std::vector<std::string> as_nobody = test_support::AsAnotherUser();
    collect.insert(collect.begin(), as_nobody.begin(), as_nobody.end());
  } else {
    for (const fs::path& locked : locked_folders) ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  }
  fs::create_directories(folder / "scratch");
  const auto run = test_support::RunCaptured(collect, folder / "scratch");
  // Opened again, so that the machine's folder can be removed.
  if (!root) {
    for (const fs::path& locked : locked_folders) ::chmod(locked.c_str(), 0700);
  }
  ASSERT_EQ(run.status, 0) << run.err;

  std::set<std::string> with_later_file = expected;
  with_later_file.insert("[setup-y]zz.log");
  EXPECT_EQ(FileNames(shared.Unpack(archive)), with_later_file);
}

}  // namespace
}  // namespace feedback_test
