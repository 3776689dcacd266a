/*
 * Formats and draws the one-line progress display. The Format functions build the text, and
 * ProgressLine holds the latest total, done and speed under its mutex. Progress stores and
 * redraws; Speed only stores, so a new speed shows at the next Progress call. Finish may draw one
 * last time, then ends the line.
 */
#include "tools/surge-get/progress_line.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

namespace surge_get {

std::string FormatSize(int64_t bytes) {
  // Sizes under 1024 are exact; otherwise the value is divided per unit, e.g. 1536 becomes "1.5
  // KiB", and anything larger stays in TiB.
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

std::string FormatDuration(int64_t seconds) {
  if (seconds < 0) return "--:--";
  if (seconds >= 3600) {
    // 3723 seconds becomes "1:02:03".
    return fmt::format("{}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
  }
  return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}

std::string FormatProgress(int64_t total, int64_t done, int64_t speed) {
  const std::string rate = speed < 0 ? "-- B/s" : FormatSize(speed) + "/s";
  if (total < 0) return fmt::format("{}  {}", FormatSize(done), rate);
  // A total of 0 counts as 100 percent, which avoids dividing by zero.
  const int64_t percent = total > 0 ? done * 100 / total : 100;
  // Rounds the time left up: 1000 bytes left at 300 B/s gives (1000+299)/300 = 4 s. Without a
  // measured speed it is 0 when done is already at total, else -1, which prints "--:--".
  const int64_t left = speed > 0 ? (total - done + speed - 1) / speed : (done >= total ? 0 : -1);
  return fmt::format("{:3}%  {} / {}  {}  {} left", percent, FormatSize(done), FormatSize(total),
                     rate, FormatDuration(left));
}

void ProgressLine::Progress(int64_t total, int64_t done) {
  std::lock_guard<std::mutex> lock(mutex_);
  total_ = total;
  done_ = done;
  DrawLocked();
}

void ProgressLine::Speed(int64_t bytes_per_second) {
  std::lock_guard<std::mutex> lock(mutex_);
  speed_ = bytes_per_second;
}

void ProgressLine::Finish(std::optional<int64_t> completed_size) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (completed_size) {
    total_ = *completed_size;
    done_ = *completed_size;
    if (total_ > 0) DrawLocked();
  }
  // The newline is written only when a line was drawn, so a run with no progress line leaves the
  // output untouched.
  if (drawn_width_ == 0) return;
  fputc('\n', out_);
  fflush(out_);
  drawn_width_ = 0;
}

void ProgressLine::DrawLocked() {
  // Before the file information arrives there is nothing worth a line.
  if (total_ == 0 && done_ == 0) return;
  std::string text = FormatProgress(total_, done_, speed_);
  const size_t width = text.size();
  // A shorter line than the last one would leave the old tail on the screen.
  if (width < drawn_width_) text.append(drawn_width_ - width, ' ');
  fmt::print(out_, "\r{}", text);
  fflush(out_);
  drawn_width_ = width;
}

}  // namespace surge_get
