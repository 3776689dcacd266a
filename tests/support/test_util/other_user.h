// Running a program as another user (uid and gid 65534) from a test, through setpriv. Only root
// may change users: a test that needs another user asks first and is skipped with the reason
//   if (const auto why = test_support::CannotRunAsAnotherUser()) GTEST_SKIP() << *why;
// Whatever the user running the tests, every other test runs.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

inline constexpr uid_t kOtherUser = 65534;
inline constexpr const char* kSetpriv = "/usr/bin/setpriv";

// nullopt when this process may run programs as kOtherUser; else the reason, one line.
inline std::optional<std::string> CannotRunAsAnotherUser() {
  if (::geteuid() != 0) {
    return "needs root: only root may run a program as another user (uid " +
           std::to_string(kOtherUser) + ")";
  }
  std::error_code ec;
  if (!std::filesystem::exists(kSetpriv, ec)) {
    return std::string("needs ") + kSetpriv + " to run a program as another user";
  }
  return std::nullopt;
}

// nullopt when this process may give its files to kOtherUser (chown); else the reason.
inline std::optional<std::string> CannotGiveFilesAway() {
  if (::geteuid() == 0) return std::nullopt;
  return "needs root: only root may give files to another user (uid " +
         std::to_string(kOtherUser) + ")";
}

// The words that run what follows them as kOtherUser, without its groups.
inline std::vector<std::string> AsAnotherUser() {
  const std::string id = std::to_string(kOtherUser);
  return {kSetpriv, "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
}

}  // namespace test_support
