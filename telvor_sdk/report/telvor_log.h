// The reporting SDK's own debug log, "telvor_report.log" beside the executable. It is written
// only in the SDK's debug mode; nothing of it reaches the installer's log.
//
// Lines: "YYYY-MM-DD hh:mm:ss:mmm [tid=N][Level][file:function@:line] message", CR LF, UTF-8.
// Past 8 MiB after a batch of lines the file is moved to "<path>.bak" (one backup kept) and a new
// one begun.
//
// Producers never wait for the file: a statement hands its record to a queue that one writer
// thread takes whole. Stop ends the writer with an " End..." line and waits for it, bounded, so
// that the process exit neither loses the tail nor hangs on a stuck disk. When no writer thread
// can be started (a process limit), the records of the run are dropped.
//
// Threads: statements from any thread; Stop from the thread that ends the process.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace Telvor {

inline constexpr uintmax_t kLogRotateBytes = 8u << 20;
inline constexpr std::chrono::milliseconds kLogStopWait{1500};

struct LogRecord {
  int level = 1;  // 0, 1 "Info"; 2 "Warn"; 3 "Error"
  std::string source_file;
  std::string function;
  int line = 0;
  int thread_id = 0;
  std::string message;  // UTF-8
  std::chrono::system_clock::time_point created;
};

// The text of one record's line, line end included.
std::string FormatLogLine(const LogRecord& record);
// Moves `path` to `path`.bak, replacing an older backup; nothing when `path` is missing.
void RotateLog(const std::filesystem::path& path);

class Logger {
 public:
  // A logger of its own file; the writer starts at once and logs "Start...".
  explicit Logger(std::filesystem::path path);
  ~Logger();  // Stop(kLogStopWait)
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // The process's logger beside the executable, made and started on first use.
  static Logger& GetInstance();

  void Enqueue(LogRecord record);
  // Refuses further records, lets the writer finish its queue and the " End..." line, and
  // waits for it at most `limit`. True when the writer ended in time.
  bool Stop(std::chrono::milliseconds limit);

  const std::filesystem::path& path() const { return path_; }

 private:
  struct Shared;  // kept alive by the writer too, so a writer that outlives Stop stays valid
  static void WriterLoop(std::shared_ptr<Shared> shared, std::filesystem::path path);

  std::filesystem::path path_;
  std::shared_ptr<Shared> shared_;
  std::thread writer_;
};

// The log switches. Records are made only while the log is on and not stopped.
bool LogEnabled();
// InitSDK: off unless the SDK runs in debug mode.
void SetLogOff(bool off);
// At process exit: no more records; the process's logger, when one was made, is stopped.
void StopProcessLog(std::chrono::milliseconds limit = kLogStopWait);

// One log statement: texts appended with <<, handed to the process's logger when it ends.
class LogStatement {
 public:
  LogStatement(int level, const char* file, const char* function, int line);
  ~LogStatement();
  LogStatement(const LogStatement&) = delete;
  LogStatement& operator=(const LogStatement&) = delete;

  LogStatement& operator<<(std::string_view text);
  LogStatement& operator<<(const char* text) { return *this << std::string_view(text); }
  LogStatement& operator<<(const std::string& text) { return *this << std::string_view(text); }

 private:
  bool on_;
  LogRecord record_;
};

}  // namespace Telvor

// TELVOR_LOG(1, "TelvorClient::InitSDK") << "text" << more;
#define TELVOR_LOG(level, function) ::Telvor::LogStatement((level), __FILE__, (function), __LINE__)
