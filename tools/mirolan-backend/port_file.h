// A port file for scripts that wait for the back end (--port-file, --report-port-file): it
// holds the port and a newline, and appears whole (written beside it and renamed into place)
// only once the port is bound. While the back end runs it keeps a lock on the file, so that a
// later back end named the same file can tell a file left by a run that ended (removed at its
// start, so that a waiting script never reads an old port) from the file of a back end that
// still runs (left alone, also when the later one then fails to start).
//
// Threads: the owner's only.
#pragma once

#include <filesystem>
#include <utility>

namespace backend {

class PortFile {
 public:
  // An empty path names no file: every call then does nothing.
  explicit PortFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~PortFile();
  PortFile(const PortFile&) = delete;
  PortFile& operator=(const PortFile&) = delete;

  // Removes the file when no running back end holds it.
  void RemoveLeftover() const;
  // Puts "PORT\n" in place whole and holds the file until this object ends. Returns 0, or the
  // errno of the step that failed (the file is then left as it was).
  int Write(int port);

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int lock_fd_ = -1;
};

}  // namespace backend
