/*
 * Keeps the process log. OpenIn readies the folder and file, then starts a writer thread or falls
 * back to inline writes. Log and Write queue lines under mutex_, and WriterLoop or the logging
 * thread drains them. Close queues the end banner, clears running_ and joins the writer.
 * lifecycle_mutex_ keeps Open and Close apart.
 */
#include "common/log/logger.h"

#include <cerrno>
#include <ctime>
#include <system_error>

#include "common/env/temp_folder.h"
#include "platform/base/open_no_follow.h"
#include "platform/base/thread_start.h"
#include "platform/base/wide.h"

namespace {

constexpr std::string_view kRule =
    "=================================================================";

}  // namespace

Logger& Logger::Instance() {
  static Logger logger;
  return logger;
}

Logger::~Logger() { Close(); }

std::string Logger::TimePrefix() {
  const std::time_t now = std::time(nullptr);
  char buffer[64] = {};
  std::string stamp;
  // ctime_r needs 26 bytes and ends its text with a newline; on failure the stamp stays empty and
  // the prefix reads "[] ".
  if (ctime_r(&now, buffer)) {
    stamp = buffer;
    if (!stamp.empty() && stamp.back() == '\n') stamp.pop_back();
  }
  return fmt::format("[{}] ", stamp);
}

void Logger::Open(std::string_view name) {
  const auto folder = InstallerTempFolder();
  OpenIn(folder ? folder->path : std::filesystem::path(), name);
  if (folder && !folder->refused.empty()) {
    Log("temp folder {} not used ({}), using {}", folder->refused.string(),
        platform::FolderRefusalText(folder->why), folder->path.string());
  }
}

void Logger::OpenIn(const std::filesystem::path& folder, std::string_view name) {
  std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
  if (running_.load()) return;

  if (!folder.empty()) {
    std::error_code ec;
    // A file or a dangling link where the folder belongs would keep the log from ever opening.
    const auto entry = std::filesystem::symlink_status(folder, ec);
    // A dangling link exists for symlink_status, but is_directory follows links and finds no
    // folder, so the link is removed; a link to a real folder stays.
    if (!ec && std::filesystem::exists(entry) && !std::filesystem::is_directory(folder, ec)) {
      std::filesystem::remove_all(folder, ec);
    }
    if (!std::filesystem::is_directory(folder, ec)) {
      std::filesystem::create_directories(folder, ec);
    }
    const std::filesystem::path file = folder / (std::string(name) + ".log");
    path_ = platform::WideFromPath(file);
    // A link planted at the log's name is never appended through.
    file_.reset(platform::FOpenNoFollow(file, "ab"));
  }

  // Cleared before this run's first line is queued.
  write_error_.store(0);
  running_.exchange(true);
  std::string why;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without a thread, Write and Enqueue drain the queue themselves while holding mutex_, so
    // lines keep their order.
    inline_writes_ = !platform::StartThread(writer_, [this] { WriterLoop(); }, &why);
  }

  Write("\n\n" + std::string(kRule) + "\n" + TimePrefix() + " log start");
  if (!why.empty()) {
    Log("log writer thread not started ({}); each line is written by the thread that logs it",
        why);
  }
}

void Logger::Close() {
  std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
  // Queued while running_ is still true, so the writer drains it before stopping.
  if (file_) Write(TimePrefix() + " log end\n" + std::string(kRule));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under mutex_ so the writer cannot miss it between checking its wait predicate and going
    // to sleep.
    running_.store(false);
  }
  if (writer_.joinable()) {
    cv_.notify_one();
    writer_.join();
  }
  // Closed only after the join, because the writer uses the file until then.
  file_.reset();
}

void Logger::Write(std::string text) {
  if (!running_.load()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked again under the lock: a line that slipped past the first check while Close
    // stopped the writer would otherwise wait in the queue for the next run.
    if (!running_.load()) return;
    queue_.push_back(std::move(text));
    if (inline_writes_) WriteQueued();
  }
  cv_.notify_one();
}

void Logger::Enqueue(std::string_view function, std::string text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_.load()) return;
    // The time is taken under the lock so that the times in the file never go backwards.
    std::string line = TimePrefix();
    line.append(function);
    line.append(": ");
    line.append(text);
    queue_.push_back(std::move(line));
    if (inline_writes_) WriteQueued();
  }
  cv_.notify_one();
}

std::filesystem::path Logger::path() const {
  std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
  return platform::PathFromWide(path_);
}

bool Logger::writing() const {
  std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
  return running_.load() && static_cast<bool>(file_);
}

void Logger::WriterLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // After Close, one last drain writes whatever was queued before running_ cleared.
    cv_.wait(lock, [this] { return !queue_.empty() || !running_.load(); });
    WriteQueued();
    if (!running_.load()) return;
  }
}

void Logger::WriteQueued() {
  while (!queue_.empty()) {
    const std::string& line = queue_.front();
    if (file_) {
      std::fwrite(line.data(), 1, line.size(), file_.get());
      std::fputc('\n', file_.get());
      // Zeroed so that a stale errno is not blamed on this write; EIO is recorded when the failing
      // call set none.
      errno = 0;
      if (std::fflush(file_.get()) != 0 || std::ferror(file_.get())) {
        int none = 0;
        // Only the first error of the run is kept, because the exchange succeeds only from 0.
        write_error_.compare_exchange_strong(none, errno != 0 ? errno : EIO);
      }
    }
    queue_.pop_front();
  }
}
