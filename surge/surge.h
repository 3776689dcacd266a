// The segmented, resumable downloader: one URL into one target file, fetched in byte-range
// slices in parallel over one libcurl multi handle. Received bytes go to "<target>.surge",
// progress to "<target>.surgeindex", so an interrupted download continues where it stopped; the
// data file is moved over the target when complete (and verified, when a digest is given).
//
// Ownership: Surge owns its Options and the run of its latest start. Every call is safe from
// any thread. Callbacks run on the downloader's threads (result: the run task; progress and
// speed: their ticker tasks; verbose: whichever thread wrote the text) and must not call
// stop() or wait for the run they belong to. Nothing throws out of this library.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "surge/options.h"
#include "surge/result.h"
#include "surge/run_state.h"

namespace surge {

class EntryHandler;

// A snapshot of the current run for the owner.
struct RunInfo {
  RunState state = RunState::STOPPED;
  int64_t total = 0;       // file size; -1 unknown; 0 before the file information arrived
  int64_t downloaded = 0;  // bytes held so far (written plus buffered)
  // Bytes at the start of the data file that this run will not write again (whole slices,
  // complete and written, from byte 0): a reader may digest them while the rest arrives. 0
  // without byte ranges, and once the run has ended.
  int64_t settled = 0;
};

class Surge {
 public:
  Surge();
  Surge(const Surge&) = delete;
  Surge& operator=(const Surge&) = delete;
  // Waits for the latest run to end (stop it first to end it early).
  virtual ~Surge();

  // Starts one download (UTF-8 URL and path) and returns at once. The result callback is called
  // exactly once and the future holds the same code. Refused, with nothing started:
  // ALREADY_DOWNLOADING while a run is active, INVALID_URL for an empty URL,
  // INVALID_TARGET_FILE_PATH for a bad file name.
  std::shared_future<Result> start(const std::string& url, const std::string& target_file_path,
                                   ResultFunctor result_functor = nullptr,
                                   ProgressFunctor progress_functor = nullptr,
                                   SpeedFunctor speed_functor = nullptr);
  // Stops the active run and waits until it has ended (its result is CANCELED unless it had
  // already completed). Does nothing without an active run.
  void stop();
  // Suspends / continues the transfers of the active run; only once the file information has
  // arrived (before that, and in any other state, they do nothing).
  void pause();
  void resume();
  void setVerboseOutput(VerboseFunctor verbose_functor);

  // The settings for the next start (a run works on the copy it started with).
  Options options() const;
  void setOptions(const Options& options);

  RunInfo runInfo() const;

 private:
  std::shared_future<Result> refuse(Result code, const ResultFunctor& result_functor);
  std::shared_ptr<EntryHandler> current() const;

  std::mutex control_mutex_;  // serialises start
  mutable std::mutex mutex_;
  Options options_;                              // guarded by mutex_
  std::shared_ptr<EntryHandler> entry_handler_;  // guarded by mutex_
  // A run replaced by a start from its own result callback; released at the next start.
  std::shared_ptr<EntryHandler> retired_;        // guarded by mutex_
};

}  // namespace surge
