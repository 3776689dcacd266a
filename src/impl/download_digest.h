// The MD5 of a package taken while the downloader writes it. A thread of its own reads the
// bytes at the start of the run's data file that the run has written for good
// (surge::RunInfo::settled) as they come, while the rest is still arriving; once the run has
// succeeded, only what is left is read. The digest is the package's as utils::FileMd5 gives it:
// the same bytes of the same file.
//
// Who uses it: the download step, for each package the downloader fetches. It vouches for
// nothing it cannot prove: the thread could not start, a read failed, the package after the
// run is another file than the data file it read, or nothing was read before the run ended.
// Finish then answers nothing and the caller reads the package as before.
//
// Threads: made and finished on the engine thread; its own thread only reads the downloader's
// status and the data file. The destructor stops that thread and waits for it (within one
// block of reading).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/utils/md5.h"

namespace surge {
class Surge;
}

namespace mirolan {

class DownloadDigest {
 public:
  // Follows the run that `downloader` has just started into `package`.
  DownloadDigest(std::shared_ptr<const surge::Surge> downloader, std::filesystem::path package);
  ~DownloadDigest();
  DownloadDigest(const DownloadDigest&) = delete;
  DownloadDigest& operator=(const DownloadDigest&) = delete;

  // Once the run has ended SUCCESSED: the package's MD5 in 32 upper-case hexadecimal
  // characters, or nothing (see above; also for a second call).
  std::optional<std::string> Finish();

 private:
  void Follow();
  // Whether Stop was asked; waits up to `wait` for it first.
  bool Stopped(std::chrono::milliseconds wait);
  void Stop();

  const std::shared_ptr<const surge::Surge> downloader_;
  const std::filesystem::path package_;
  const std::filesystem::path data_file_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;  // guarded by mutex_
  // The thread's own until it has been joined; then Finish's.
  int fd_ = -1;
  uint64_t digested_ = 0;
  bool unusable_ = false;  // nothing to vouch for, or the digest was given
  utils::Md5 md5_;
  std::thread thread_;
};

}  // namespace mirolan
