/*
 * Implements the debug log: a LogStatement builds one record and its destructor hands it to the
 * process's Logger. Enqueue appends under the shared mutex, and the writer thread swaps out the
 * whole queue, writes and flushes each line outside the lock, and rotates between batches. Stop
 * sets stopping under that same mutex, so each record is either queued before it or dropped; Stop
 * then waits for the writer's End line.
 */
#include "telvor_sdk/report/telvor_log.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/base/thread_start.h"
#include "platform/process/self_process.h"

namespace Telvor {
namespace {

std::atomic<bool> g_log_off{false};
std::atomic<bool> g_log_stopped{false};
std::atomic<Logger*> g_process_logger{nullptr};

// Levels 2 and 3 have their own names; 0, 1 and any other value print as Info.
const char* LevelName(int level) {
  if (level == 2) return "Warn";
  if (level == 3) return "Error";
  return "Info";
}

// Seconds and the millisecond rest come from one count: 1234567 ms gives local second 1234 and
// ":567".
std::string TimeStamp(std::chrono::system_clock::time_point when) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch());
  const time_t seconds = static_cast<time_t>(ms.count() / 1000);
  struct tm local {};
  localtime_r(&seconds, &local);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}:{:03d}", local.tm_year + 1900,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                     static_cast<int>(ms.count() % 1000));
}

// The name after the last path separator (either kind: sources may come from any build).
std::string_view FileName(std::string_view path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::streamoff FileSize(std::ofstream& out) {
  // tellp gives -1 on a failed stream; counting that as 0 means a broken file never triggers a
  // rotation.
  const std::streamoff position = out.tellp();
  return position < 0 ? 0 : position;
}

}  // namespace

struct Logger::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable ended_cv;
  std::deque<LogRecord> queue;  // guarded by mutex
  bool stopping = false;        // guarded by mutex
  bool ended = false;           // guarded by mutex
};

std::string FormatLogLine(const LogRecord& record) {
  return fmt::format("{} [tid={}][{}][{}:{}@:{}] {}\r\n", TimeStamp(record.created),
                     record.thread_id, LevelName(record.level), FileName(record.source_file),
                     record.function, record.line, record.message);
}

void RotateLog(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  std::filesystem::path backup = path;
  backup += ".bak";
  std::filesystem::remove(backup, ec);
  std::filesystem::rename(path, backup, ec);
}

Logger::Logger(std::filesystem::path path)
    : path_(std::move(path)), shared_(std::make_shared<Shared>()) {
  // The lambda copies shared_ and path_ instead of capturing this, so a detached writer never
  // reads the Logger.
  if (!platform::StartThread(writer_, [shared = shared_, path = path_] { WriterLoop(shared, path); })) {
    // No writer (a process limit): the records are dropped, since callers must never wait on
    // the file themselves.
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    return;
  }
  // The empty time and thread id 0 let Enqueue fill in both.
  Enqueue({0, __FILE__, "Telvor::Logger::Start", __LINE__, 0, "Start...", {}});
}

Logger::~Logger() { Stop(kLogStopWait); }

Logger& Logger::GetInstance() {
  // Published on every call, so StopProcessLog finds the logger once any statement has used it.
  static Logger logger(platform::SelfExePath().parent_path() / "telvor_report.log");
  g_process_logger.store(&logger);
  return logger;
}

void Logger::Enqueue(LogRecord record) {
  if (record.created == std::chrono::system_clock::time_point{}) {
    record.created = std::chrono::system_clock::now();
  }
  if (record.thread_id == 0) record.thread_id = static_cast<int>(::syscall(SYS_gettid));
  {
    std::lock_guard lock(shared_->mutex);
    // After Stop, or when no writer started, the record is dropped.
    if (shared_->stopping) return;
    shared_->queue.push_back(std::move(record));
  }
  shared_->wake.notify_one();
}

bool Logger::Stop(std::chrono::milliseconds limit) {
  if (!writer_.joinable()) return true;
  std::unique_lock lock(shared_->mutex);
  shared_->stopping = true;
  shared_->wake.notify_one();
  // ended is false only when the limit ran out before the writer finished.
  const bool ended = shared_->ended_cv.wait_for(lock, limit, [this] { return shared_->ended; });
  lock.unlock();
  // A writer stuck on its file keeps its own share of the state and is left to the process end.
  if (ended) {
    writer_.join();
  } else {
    writer_.detach();
  }
  return ended;
}

void Logger::WriterLoop(std::shared_ptr<Shared> shared, std::filesystem::path path) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  for (;;) {
    std::deque<LogRecord> taken;
    bool stopping = false;
    {
      std::unique_lock lock(shared->mutex);
      while (shared->queue.empty() && !shared->stopping) {
        shared->wake.wait_for(lock, std::chrono::seconds(1));
      }
      // The swap takes the whole queue at once, so producers wait for the swap but never for the
      // file.
      taken.swap(shared->queue);
      stopping = shared->stopping;
    }
    for (const LogRecord& record : taken) {
      out << FormatLogLine(record);
      out.flush();
    }
    // The batch taken together with stopping is written first, so nothing queued before Stop is
    // lost.
    if (stopping) break;
    // Checked only after a whole batch, so the file can pass 8 MiB by up to one batch.
    if (static_cast<uintmax_t>(FileSize(out)) > kLogRotateBytes) {
      out.close();
      RotateLog(path);
      // trunc starts an empty file even when RotateLog could not move the old one.
      out.open(path, std::ios::binary | std::ios::trunc);
    }
  }
  out << TimeStamp(std::chrono::system_clock::now()) << " End...\r\n";
  out.flush();
  const bool rotate = static_cast<uintmax_t>(FileSize(out)) > kLogRotateBytes;
  out.close();
  if (rotate) RotateLog(path);
  std::lock_guard lock(shared->mutex);
  // Set only after the file is closed, so Stop can join a writer that no longer touches the file.
  shared->ended = true;
  shared->ended_cv.notify_all();
}

bool LogEnabled() { return !g_log_off.load() && !g_log_stopped.load(); }

void SetLogOff(bool off) { g_log_off.store(off); }

void StopProcessLog(std::chrono::milliseconds limit) {
  // Set before the logger stops, so statements ending meanwhile are dropped instead of queued.
  g_log_stopped.store(true);
  if (Logger* logger = g_process_logger.load()) logger->Stop(limit);
}

LogStatement::LogStatement(int level, const char* file, const char* function, int line)
    : on_(LogEnabled()) {
  if (!on_) return;
  record_.level = level;
  record_.source_file = file;
  record_.function = function;
  record_.line = line;
  record_.created = std::chrono::system_clock::now();
}

LogStatement::~LogStatement() {
  // Checked again here: a statement still open when the log stopped is dropped without calling
  // GetInstance.
  if (on_ && LogEnabled()) Logger::GetInstance().Enqueue(std::move(record_));
}

LogStatement& LogStatement::operator<<(std::string_view text) {
  if (on_) record_.message.append(text);
  return *this;
}

}  // namespace Telvor
