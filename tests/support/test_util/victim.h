// What a planted link points at in the link tests: a file and a folder (holding one file) of
// someone else, outside the tree the installer works in, with fixed bytes and an old fixed
// modification time. Untouched() says whether all of it is exactly as it was.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_util/other_user.h"

namespace test_support {

class Victim {
 public:
  // Makes "victim.txt" and "victim.d/kept.txt" in `dir`.
  explicit Victim(const std::filesystem::path& dir)
      : file_(dir / "victim.txt"), folder_(dir / "victim.d") {
    std::filesystem::create_directories(folder_);
    Put(file_, kBytes);
    Put(folder_ / "kept.txt", kBytes);
    for (const auto& path : {file_, folder_ / "kept.txt", folder_}) {
      const struct timespec times[2] = {{kOldTime, 0}, {kOldTime, 0}};
      ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
  }

  // What someone else plants at a folder's place (its parent is made): a link to the victim
  // folder, or an empty folder of user 65534.
  enum class Plant { kLink, kForeignFolder };
  // Why this process cannot plant `plant` (only root may give a folder to another user);
  // nullopt when it can. A table of cases runs the others and then skips with the reason.
  static std::optional<std::string> CannotPlant(Plant plant) {
    return plant == Plant::kForeignFolder ? CannotGiveFilesAway() : std::nullopt;
  }
  void PlantAt(const std::filesystem::path& place, Plant plant) const {
    std::filesystem::create_directories(place.parent_path());
    if (plant == Plant::kLink) {
      std::filesystem::create_directory_symlink(folder_, place);
    } else {
      std::filesystem::create_directory(place);
      EXPECT_EQ(::chown(place.c_str(), kNobody, kNobody), 0) << place;
    }
  }
  // Whether what PlantAt put at `place` is still there as it was.
  static ::testing::AssertionResult StillPlanted(const std::filesystem::path& place, Plant plant) {
    struct stat st {};
    if (::lstat(place.c_str(), &st) != 0) return ::testing::AssertionFailure() << place << " gone";
    const bool as_planted =
        plant == Plant::kLink ? S_ISLNK(st.st_mode) : S_ISDIR(st.st_mode) && st.st_uid == kNobody;
    if (!as_planted) return ::testing::AssertionFailure() << place << " changed";
    return ::testing::AssertionSuccess();
  }

  const std::filesystem::path& file() const { return file_; }
  const std::filesystem::path& folder() const { return folder_; }

  ::testing::AssertionResult Untouched() const {
    for (const auto& path : {file_, folder_ / "kept.txt"}) {
      if (Read(path) != kBytes) return ::testing::AssertionFailure() << path << " changed";
    }
    for (const auto& path : {file_, folder_ / "kept.txt", folder_}) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec != kOldTime) {
        return ::testing::AssertionFailure() << path << " modified or gone";
      }
    }
    const auto entries = std::distance(std::filesystem::directory_iterator(folder_),
                                       std::filesystem::directory_iterator());
    if (entries != 1) return ::testing::AssertionFailure() << folder_ << " holds " << entries;
    return ::testing::AssertionSuccess();
  }

 private:
  static constexpr const char* kBytes = "someone else's bytes\n";
  static constexpr time_t kOldTime = 1000000000;
  static constexpr uid_t kNobody = 65534;

  static void Put(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  static std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::filesystem::path file_;
  std::filesystem::path folder_;
};

// One row of a table of plantings.
struct PlantCase {
  const char* what;
  std::filesystem::path place;
  Victim::Plant plant;
};

}  // namespace test_support
