// The hold a running back end keeps on its root folder: a write lock on "<root>/backend.lock"
// for as long as the back end runs, which the kernel drops when the process ends, however it
// ends. A second back end started on the same folder finds the lock taken and learns the
// holder's process id from the kernel, so it can refuse before it writes anything there (the
// port files, report_public_key.pem, the logs), which the running one's clients rely on.
//
// The lock is a process-associated record lock (fcntl F_SETLK), so that the kernel names its
// holder (F_GETLK); such a lock goes when the process closes any descriptor of the file, so
// nothing else in the process opens it. The file also holds the holder's process id as text,
// for people. It stays in the folder after the back end ends; a later start takes it over.
//
// Threads: the owner's only.
#pragma once

#include <filesystem>
#include <string>

namespace backend {

class RootLock {
 public:
  RootLock() = default;
  ~RootLock();
  RootLock(const RootLock&) = delete;
  RootLock& operator=(const RootLock&) = delete;

  // Takes the lock of `root`. True when taken; else false with `error` set: the folder is held
  // by a running back end ("the folder ROOT is held by a running back end (process PID); ..."),
  // or the lock file cannot be made, locked or given the process id (a full disk: the file is
  // then removed, so no lock file is left without its holder's process id).
  bool Take(const std::filesystem::path& root, std::string& error);

 private:
  int fd_ = -1;
};

}  // namespace backend
