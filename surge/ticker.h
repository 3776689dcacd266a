// The two ticker tasks of a run: progress every 500 ms (total size, bytes so far) and speed
// every 1000 ms (bytes since the last tick). Each runs as an asynchronous task of its own until
// the run's internal stop event or the owner's stop event is set, calling the owner's callback
// on that task. Destroying a ticker waits for its task to end.
#pragma once

#include <cstdint>
#include <future>
#include <memory>

#include "surge/options.h"
#include "surge/slice_manager.h"

namespace surge {

class ProgressHandler {
 public:
  ProgressHandler(std::shared_ptr<const Options> options, std::weak_ptr<SliceManager> manager);
  ProgressHandler(const ProgressHandler&) = delete;
  ProgressHandler& operator=(const ProgressHandler&) = delete;
  virtual ~ProgressHandler();

  // False when the task could not be started (the verbose text "Progress ticker not started:
  // <the system's reason>." says so); the run goes on without progress reports.
  bool start();

 private:
  void run();

  std::future<void> task_;
  std::shared_ptr<const Options> options_;
  std::weak_ptr<SliceManager> slice_manager_;
};

class SpeedHandler {
 public:
  SpeedHandler(std::shared_ptr<const Options> options, std::weak_ptr<SliceManager> manager,
               int64_t last_total);
  SpeedHandler(const SpeedHandler&) = delete;
  SpeedHandler& operator=(const SpeedHandler&) = delete;
  virtual ~SpeedHandler();

  // As ProgressHandler::start ("Speed ticker not started: ...").
  bool start();

 private:
  void run();

  std::future<void> task_;
  std::shared_ptr<const Options> options_;
  std::weak_ptr<SliceManager> slice_manager_;
  int64_t last_total_;  // used by the task only
};

}  // namespace surge
