// A mount namespace of a child's own, where it may mount a small memory file system (a full
// disk, a disk that grows) that nothing outside the child sees and that goes with it. Root needs
// nothing more; any other user gets a user namespace of its own as well, where it is root, as
// the kernel allows (unprivileged user namespaces). Where neither can be had, the test skips
// with kNoMountNamespace.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

inline constexpr const char* kNoMountNamespace =
    "no mount namespace for a memory file system (neither root nor a user namespace)";

// The words that run what follows them in such a namespace (unshare(1)); the child's mounts are
// private to it.
inline std::vector<std::string> InOwnMountNamespace() {
  std::vector<std::string> words = {"/usr/bin/unshare", "--mount", "--propagation", "private"};
  if (::geteuid() != 0) words.insert(words.begin() + 1, "--map-root-user");
  return words;
}

namespace mount_namespace_detail {

inline bool WriteWhole(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return whole;
}

}  // namespace mount_namespace_detail

// The same for a forked child of this process, which must have one thread: false when no such
// namespace could be had (the child then leaves with its own code for "skip").
inline bool EnterOwnMountNamespace() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (uid != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    using mount_namespace_detail::WriteWhole;
    if (!WriteWhole("/proc/self/setgroups", "deny") ||
        !WriteWhole("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteWhole("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return false;
    }
  } else if (::unshare(CLONE_NEWNS) != 0) {
    return false;
  }
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// EnterOwnMountNamespace, then a memory file system of `size` ("8m") at `folder`: false when
// either could not be had.
inline bool MountOwnMemoryFileSystem(const std::filesystem::path& folder, const char* size) {
  return EnterOwnMountNamespace() &&
         ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + std::string(size)).c_str()) == 0;
}

// Runs `body` in a forked child of this process, with a memory file system of `size` at
// `folder` that only the child sees; `body`'s result (not 125) is the child's exit code. nullopt
// when no such file system could be had; -1 when the child did not exit.
inline std::optional<int> InChildWithMemoryFileSystem(const std::filesystem::path& folder,
                                                      const char* size,
                                                      const std::function<int()>& body) {
  constexpr int kNoFileSystem = 125;
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) ::_exit(MountOwnMemoryFileSystem(folder, size) ? body() : kNoFileSystem);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  if (WEXITSTATUS(status) == kNoFileSystem) return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace test_support
