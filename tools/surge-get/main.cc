// surge-get: one download through the segmented downloader, for tests, benchmarks and people.
// Prints "<RESULT_NAME> <code>" on the standard output and exits with the code; a failure's
// cause goes to the standard error. Exit codes beside the result codes: exit_codes.h.
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "common/env/build_version.h"
#include "platform/machine/full_disk.h"
#include "surge/surge.h"
#include "tools/surge-get/command_line.h"
#include "tools/surge-get/exit_codes.h"
#include "tools/surge-get/failure_reason.h"
#include "tools/surge-get/progress_line.h"
#include "tools/options/tool_options.h"

namespace {

using namespace surge_get;

// SIGINT and SIGTERM are blocked in every thread (the downloader's threads inherit the mask)
// and taken by the main thread with sigtimedwait, so no work runs in a signal handler.
sigset_t BlockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

// Waits for the end of the run; a stop signal on the way stops it (keeping its resume data)
// and is returned.
int WaitForRun(surge::Surge& downloader, const std::shared_future<surge::Result>& future,
               const sigset_t& signals) {
  int stopped_by = 0;
  while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    const timespec tick{0, 100 * 1000 * 1000};
    const int signal = sigtimedwait(&signals, nullptr, &tick);
    if (signal > 0 && stopped_by == 0) {
      stopped_by = signal;
      downloader.stop();
    }
  }
  return stopped_by;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the mask.
  const sigset_t signals = BlockStopSignals();
  std::signal(SIGPIPE, SIG_IGN);
  surge::Surge downloader;
  CommandLine line;
  std::string error;
  if (!ParseCommandLine(argc, argv, downloader.options(), line, error)) {
    return tool_options::UsageError(std::cerr, "surge-get", error, kExitUsage);
  }
  if (line.help) {
    PrintUsage(stdout);
    return 0;
  }
  if (line.version) {
    PrintVersionLine(std::cout, "surge-get");
    return 0;
  }
  if (std::string refused = CheckTarget(line.file); !refused.empty()) {
    fprintf(stderr, "surge-get: %s\n", refused.c_str());
    return kExitUsage;
  }

  FailureReason reason;
  line.options.verbose_functor = [&reason, verbose = line.verbose](const std::string& text) {
    if (verbose) fputs(text.c_str(), stderr);
    reason.Note(text);
  };
  downloader.setOptions(line.options);

  const bool show_progress = line.progress == ProgressMode::kOn ||
                             (line.progress == ProgressMode::kAuto && isatty(STDERR_FILENO));
  ProgressLine progress_line(stderr);
  surge::ProgressFunctor on_progress;
  surge::SpeedFunctor on_speed;
  if (show_progress) {
    on_progress = [&progress_line](int64_t total, int64_t done) {
      progress_line.Progress(total, done);
    };
    on_speed = [&progress_line](int64_t bytes) { progress_line.Speed(bytes); };
  }
  auto future = downloader.start(line.url, line.file, nullptr, on_progress, on_speed);
  const int stopped_by = WaitForRun(downloader, future, signals);
  const surge::Result result = future.get();

  std::optional<int64_t> completed_size;
  if (result == surge::SUCCESSED) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(line.file, ec);
    if (!ec) completed_size = static_cast<int64_t>(size);
  }
  progress_line.Finish(show_progress ? completed_size : std::nullopt);

  printf("%s %d\n", surge::GetResultString(result), static_cast<int>(result));
  fflush(stdout);
  // A signal that came as the last byte was moved into place stopped nothing.
  if (stopped_by != 0 && result != surge::SUCCESSED) {
    fprintf(stderr, "surge-get: interrupted; run the same command again to resume\n");
    return kExitSignalBase + stopped_by;
  }
  if (result != surge::SUCCESSED) {
    std::string cause = result == surge::HASH_VERIFY_NOT_PASS
                            ? reason.HashMismatch(line.options.hash_value)
                            : reason.Cause();
    // As the installer says it: the disk is full, and which, rather than the step that met it.
    if (IsWriteFailure(result, cause)) {
      const std::filesystem::path folder =
          std::filesystem::absolute(line.file).parent_path();
      if (std::optional<std::string> full = platform::FullDiskAt(folder)) {
        cause = std::move(*full);
      } else if (cause.find(std::strerror(ENOSPC)) != std::string::npos) {
        cause = platform::FullDiskWords(folder);
      }
    }
    fprintf(stderr, "surge-get: %s%s%s\n", surge::GetResultString(result),
            cause.empty() ? "" : ": ", cause.c_str());
  }
  if (result == surge::HASH_VERIFY_NOT_PASS) {
    fprintf(stderr,
            "surge-get: %s.surge and %s.surgeindex keep the whole download: a run with the "
            "right --hash checks it again without fetching it; delete both to give it up\n",
            line.file.c_str(), line.file.c_str());
  }
  return static_cast<int>(result);
}
