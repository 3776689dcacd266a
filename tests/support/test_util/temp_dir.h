// A fresh private folder under the system's temporary folder for the life of the object,
// removed with everything in it when the object goes. path() is empty when the folder could not
// be made, and error() then says why; fixtures assert on that in SetUp:
//   ASSERT_FALSE(dir_.path().empty()) << dir_.error();
//
// A test that runs something as another user (setpriv) makes its folder with Reach::kEveryone:
// the folder (mode 0755) is then made where that user can enter it, which $TMPDIR need not be
// (a per-user temporary folder, or one inside a 0700 folder of mktemp -d). path() is empty when
// no such place exists; the test skips with kNoFolderForEveryone. Only root may run anything as
// another user (other_user.h): the folders of any other user's tests stay in $TMPDIR, with
// either reach. A folder for everyone made outside
// $TMPDIR is noted in the file $MIROLAN_TEST_FOLDER_LOG names (one path a line), so that
// scripts/test can name it should the test not remove it (a test killed half-way).
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace test_support {

enum class Reach { kOwner, kEveryone };

inline constexpr const char* kNoFolderForEveryone =
    "no temporary folder lets other users in (neither $TMPDIR nor /tmp)";

// Whether every folder from `folder` up to / lets other users pass through.
inline bool OthersMayEnter(const std::filesystem::path& folder) {
  std::error_code ec;
  for (std::filesystem::path at = std::filesystem::absolute(folder, ec); !ec;
       at = at.parent_path()) {
    const auto perms = std::filesystem::status(at, ec).permissions();
    if (ec || (perms & std::filesystem::perms::others_exec) == std::filesystem::perms::none)
      return false;
    if (at == at.root_path()) return true;
  }
  return false;
}

// The system's temporary folder when other users may enter it (or when this process could not
// let another user in anyway), else /tmp when they may there; empty when neither.
inline std::filesystem::path TempParentForEveryone() {
  std::error_code ec;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (!ec && (::geteuid() != 0 || OthersMayEnter(temp))) return temp;
  if (OthersMayEnter("/tmp")) return "/tmp";
  return {};
}

// Adds `folder` to the log of folders made outside $TMPDIR, when there is one; one write on an
// O_APPEND descriptor, so that the lines of tests running side by side never mix.
inline void NoteFolderOutsideTmpdir(const std::filesystem::path& folder) {
  const char* log = std::getenv("MIROLAN_TEST_FOLDER_LOG");
  if (log == nullptr || *log == '\0') return;
  const std::string line = folder.string() + "\n";
  const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "mirolan", Reach reach = Reach::kOwner) {
    std::error_code ec;
    const std::filesystem::path parent = reach == Reach::kEveryone
                                             ? TempParentForEveryone()
                                             : std::filesystem::temp_directory_path(ec);
    if (parent.empty()) {
      error_ = ec ? "no temporary folder: " + ec.message() : kNoFolderForEveryone;
      return;
    }
    std::string pattern = (parent / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      error_ = "cannot make a folder in " + parent.string() + ": " + std::strerror(errno);
      return;
    }
    path_ = pattern;
    if (reach == Reach::kEveryone) {
      ::chmod(path_.c_str(), 0755);
      std::error_code temp_ec;
      if (parent != std::filesystem::temp_directory_path(temp_ec)) NoteFolderOutsideTmpdir(path_);
    }
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Why path() is empty: the folder that refused and the system's reason.
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path path_;
  std::string error_;
};

}  // namespace test_support
