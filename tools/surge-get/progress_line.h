// The one-line progress display of surge-get on a terminal: percent, bytes so far and in all,
// speed and time left, redrawn in place with a carriage return.
//
// Threads: Progress and Speed come from the downloader's two ticker tasks (every 500 ms and
// every second), so the line is redrawn at most twice a second; Finish is called once the run
// has ended. All three may be called from any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

namespace surge_get {

// "1023 B", "1.5 KiB", "12.3 MiB", "2.0 GiB".
std::string FormatSize(int64_t bytes);
// "0:07", "12:34", "1:02:03"; "--:--" when unknown (negative).
std::string FormatDuration(int64_t seconds);
// The line's text. `total` -1: size unknown (no percent, no time left); `speed` -1: not yet
// measured.
std::string FormatProgress(int64_t total, int64_t done, int64_t speed);

class ProgressLine {
 public:
  explicit ProgressLine(FILE* out) : out_(out) {}
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void Progress(int64_t total, int64_t done);
  void Speed(int64_t bytes_per_second);
  // Ends the line with a newline, so that later texts start on a line of their own. With the
  // size of a completed download the line is drawn once more at 100 % (the last tick may be
  // up to half a second old, or have never come for a quick one).
  void Finish(std::optional<int64_t> completed_size);

 private:
  void DrawLocked();

  FILE* out_;
  std::mutex mutex_;
  int64_t total_ = 0;          // guarded by mutex_; 0: the size has not arrived yet
  int64_t done_ = 0;           // guarded by mutex_
  int64_t speed_ = -1;         // guarded by mutex_
  size_t drawn_width_ = 0;     // guarded by mutex_; 0: nothing drawn
};

}  // namespace surge_get
