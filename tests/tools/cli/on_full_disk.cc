// on_full_disk [--room] FOLDER PROGRAM [ARGS...]
// Runs PROGRAM with a memory file system of 1 MiB mounted at FOLDER, in a mount namespace of its
// own (tests/support/test_util/mount_namespace.h), filled up before PROGRAM starts (with --room
// it is left empty). Nothing of it outlives the program. Exit 90 when no such file system can
// be had (the reason on standard error), else PROGRAM's.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_util/mount_namespace.h"

namespace {

constexpr int kNoFileSystem = 90;

// Writes zeros into FOLDER/filler until the file system has no room left.
void Fill(const std::string& folder) {
  const std::string filler = folder + "/filler";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  static const char zeros[4096] = {};
  while (::write(fd, zeros, sizeof zeros) > 0) {
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  int at = 1;
  const bool room = at < argc && std::strcmp(argv[at], "--room") == 0;
  if (room) ++at;
  if (argc - at < 2) {
    std::fprintf(stderr, "usage: on_full_disk [--room] FOLDER PROGRAM [ARGS...]\n");
    return 2;
  }
  const std::string folder = argv[at];
  if (!test_support::MountOwnMemoryFileSystem(folder, "1m")) {
    std::fprintf(stderr, "on_full_disk: %s (%s): %s\n", test_support::kNoMountNamespace,
                 folder.c_str(), std::strerror(errno));
    return kNoFileSystem;
  }
  if (!room) Fill(folder);
  ::execv(argv[at + 1], argv + at + 1);
  std::fprintf(stderr, "on_full_disk: cannot run %s: %s\n", argv[at + 1], std::strerror(errno));
  return 127;
}
