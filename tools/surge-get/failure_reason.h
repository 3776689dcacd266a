// The cause of a failed download in words, picked from the downloader's diagnostic texts, so
// that a failure says why without --verbose: "HTTP status 404", "Couldn't connect to server
// (CURLcode 7)", "URL using bad/illegal format or missing URL (CURLcode 3)", the file that could
// not be made or moved with the system's words ("/x/f.bin.surge: Is a directory"), why a plan
// holds no slice ("no slice planned: the slice count 20 is more than the file size 10"), and
// both digests of a failed hash check.
//
// Threads: Note is fed by the downloader's verbose callback from any of its threads; Cause is
// read once the run has ended.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace surge_get {

// The cause one diagnostic text tells of, or nothing when it tells of none.
std::optional<std::string> CauseOf(const std::string& text);

// True when the run ended because its files could not be written: a slice's write was refused
// (CURLcode 23), the system said there was no space, or the data file could not be made or
// flushed. Such a run asks whether the disk is full, so that a full disk is said as such.
bool IsWriteFailure(int result, const std::string& cause);

class FailureReason {
 public:
  void Note(const std::string& text);
  // The latest cause noted (the one that ended the last attempt), or empty.
  std::string Cause() const;
  // A failed hash check in words, with both digests: the file's, as the downloader computed
  // it, and `expected` (the --hash value), or the server's Content-MD5 when that is empty.
  std::string HashMismatch(const std::string& expected) const;

 private:
  mutable std::mutex mutex_;
  std::string cause_;        // guarded by mutex_
  std::string file_digest_;  // guarded by mutex_
  std::string server_md5_;   // guarded by mutex_
};

}  // namespace surge_get
