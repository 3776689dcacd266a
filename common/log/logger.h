// The installer log: one text file, %TEMP%\Zorvane\Mirolan\<name>.log, appended to by every run.
//
// Callers hand over a format string (checked at compile time) with its arguments; the caller's
// thread formats the line and queues it, and one writer thread owned by the Logger writes the
// queue to the file in order, flushing after every line. When no writer thread can be started
// (a process limit), the thread that logs a line writes it, in the same order. A line reads
//   "[" + local time as ctime() gives it, without the newline + "] " + function + ": " + text
// where `function` is the bare name of the calling function ("Init"). There are no levels.
// Each run is framed by a start banner (at Open) and an end banner (at Close).
//
// Outside Open..Close every call is dropped. Problems with the folder or the file are never
// reported to the callers: the lines are then lost (writing() and write_error() tell). Any
// thread may call Log, Write and LogRawLine; Open and Close belong to the thread that starts
// and ends the program.
#pragma once

#include <atomic>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include <fmt/core.h>

#include "platform/base/scoped_file.h"

// Where a log call was written. Only `function` reaches the file; the rest travels unused.
struct SourceLocation {
  uint32_t line = 0;
  uint32_t column = 0;
  const char* file = "";
  const char* function = "";
};

// The first argument of every Logger::Log call: the format string, checked against the
// argument types at compile time, and the caller's location, captured where the call is written.
template <typename... Args>
class FormatWithLocation {
 public:
  template <typename S>
    requires std::convertible_to<const S&, std::string_view>
  consteval FormatWithLocation(
      const S& format,
      // The bare name ("Init"); std::source_location gives the whole signature here.
      const char* function = __builtin_FUNCTION(),
      std::source_location where = std::source_location::current())
      : format_(format),
        location_{where.line(), where.column(), where.file_name(), function} {}

  fmt::format_string<Args...> format() const { return format_; }
  const SourceLocation& location() const { return location_; }

 private:
  fmt::format_string<Args...> format_;
  SourceLocation location_;
};

class Logger {
 public:
  // The process-wide log (created on first use).
  static Logger& Instance();

  // A separate log, for tests; the program uses Instance().
  Logger() = default;
  // Closes the log when still open, so the writer thread is always joined.
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Opens <name>.log in the installer's private temporary folder (common/env/temp_folder.h,
  // normally <temp folder>/Zorvane/Mirolan) as OpenIn does; when a fresh folder was used in
  // place of the usual one, the first line says which folder was refused and why.
  void Open(std::string_view name);
  // Opens <folder>/<name>.log: something in the folder's place that is not a folder (a file, a
  // dangling link) is removed, the folder is created, the file opened for appending without
  // following a link at its name (platform/base/open_no_follow.h), the writer started and the
  // start banner queued. A second Open while open is ignored. The folder is used as given
  // (tests; the program uses Open).
  void OpenIn(const std::filesystem::path& folder, std::string_view name);

  // Queues the end banner, stops the writer after it drained the queue, closes the file.
  // Lines logged afterwards are dropped.
  void Close();

  // Formats on the caller's thread and queues "[time] function: text".
  template <typename... Args>
  void Log(FormatWithLocation<std::type_identity_t<Args>...> format, Args&&... args) {
    if (!running_.load()) return;
    Enqueue(format.location().function,
            fmt::format(format.format(), std::forward<Args>(args)...));
  }

  // Queues one finished line as it is (no prefix, braces not interpreted).
  void Write(std::string text);

  // The log file's path (empty before the first Open).
  std::filesystem::path path() const;
  // Whether the open log has a file to write to (false when its folder or file could not be
  // made, and before Open and after Close).
  bool writing() const;
  // 0 while every line since Open that had a file reached it; else the system's error number of
  // the first write that failed (ENOSPC on a full disk), kept until the next Open. After Close
  // it covers every line of the run.
  int write_error() const { return write_error_.load(); }

  // "[Thu Dec 10 19:45:33 2026] " for the current second, local time.
  static std::string TimePrefix();

 private:
  void Enqueue(std::string_view function, std::string text);
  void WriterLoop();
  // Writes and empties the queue; mutex_ held.
  void WriteQueued();

  mutable std::mutex lifecycle_mutex_;  // serialises Open and Close; guards path_
  std::wstring path_;
  platform::ScopedFile file_;  // used by the writer thread while it runs, else by Open/Close
  std::atomic<bool> running_{false};
  std::atomic<int> write_error_{0};
  std::mutex mutex_;  // guards queue_ and the writing of each drained batch
  std::condition_variable cv_;
  std::thread writer_;
  std::deque<std::string> queue_;  // guarded by mutex_
  bool inline_writes_ = false;     // guarded by mutex_; no writer thread: callers write
};

// The downloader's verbose lines: queued without prefix. A line holding any byte that is
// neither printable ASCII nor white space is first converted from UTF-8 to the ANSI code page.
void LogRawLine(const std::string& text);
