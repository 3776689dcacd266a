// An append-only file of JSON lines that a reader never sees cut: each Append goes to the file
// in one write, and a write the disk takes only in part (it is full) is cut off again, so a
// block of lines is in the file whole or not at all. A block that cannot be written is lost; the
// first loss of an episode is said once on the standard error, with the cause, and the first
// block written after it says how many were lost. The next Append always tries again, so the
// file goes on as soon as there is room.
//
// Thread safety: Append from any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace backend {

class LineLog {
 public:
  // `what` names the file on the standard error ("the request log"); `diagnostics` is where the
  // losses are said.
  explicit LineLog(std::string what, FILE* diagnostics = stderr);
  ~LineLog();
  LineLog(const LineLog&) = delete;
  LineLog& operator=(const LineLog&) = delete;

  // Opens `file` for appending, making it when missing. 0, or the errno; `made` tells whether
  // this call made the file (a start that fails later removes it again).
  int Open(const std::filesystem::path& file, bool* made = nullptr);
  // Appends `lines` (each ended by "\n"). 0 when all of it is in the file, else the errno of the
  // write (ENOSPC for a full disk) and none of it is.
  int Append(std::string_view lines);


 private:
  std::string what_;
  FILE* diagnostics_;
  std::filesystem::path path_;
  std::mutex mutex_;
  int fd_ = -1;         // guarded by mutex_
  uint64_t lost_ = 0;   // blocks lost since the last one written; guarded by mutex_
};

}  // namespace backend
