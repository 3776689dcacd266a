/*
 * Runs the progress and speed tickers, each on an asynchronous task of its own. Each loop waits
 * one period, locks the weak SliceManager only long enough to read its counters, drops it, then
 * calls the owner's callback, swallowing any exception. The loops end only through the stop
 * events, never because a callback is missing or the manager is gone. Destroying a ticker waits
 * for its task because that task runs run() on the ticker itself.
 */
#include "surge/ticker.h"

#include <string>
#include <utility>

#include "platform/base/thread_start.h"
#include "surge/verbose.h"

namespace surge {
namespace {

constexpr int64_t kProgressPeriodMs = 500;
constexpr int64_t kSpeedPeriodMs = 1000;

// Waits one period; false when the run is over.
bool NextTick(const Options& options, int64_t period_ms) {
  // A set internal event ends the wait early; the owner's event is looked at only after each wait.
  if (options.internal_stop_event->WaitFor(period_ms)) return false;
  return !(options.user_stop_event && options.user_stop_event->IsSet());
}

// Without a thread (a process limit) the run goes on without the ticker's reports.
template <typename Fn>
bool Launch(const Options& options, std::future<void>& task, Fn fn, const char* what) {
  std::string why;
  if (platform::StartAsync(task, std::move(fn), &why)) return true;
  OutputVerbose(&options, "%s not started: %s.\n", what, why.c_str());
  return false;
}

}  // namespace

ProgressHandler::ProgressHandler(std::shared_ptr<const Options> options,
                                 std::weak_ptr<SliceManager> manager)
    : options_(std::move(options)), slice_manager_(std::move(manager)) {}

ProgressHandler::~ProgressHandler() {
  // No valid future when Launch failed, so there is nothing to wait for.
  if (task_.valid()) task_.wait();
}

bool ProgressHandler::start() {
  return Launch(*options_, task_, [this] { run(); }, "Progress ticker");
}

void ProgressHandler::run() {
  while (NextTick(*options_, kProgressPeriodMs)) {
    auto manager = slice_manager_.lock();
    // Without a callback or a manager the tick is skipped, but the loop keeps waiting for a stop
    // event.
    if (!options_->progress_functor || !manager) continue;
    int64_t total = manager->size();
    int64_t downloaded = manager->getTotalDownloaded();
    // Dropping the strong reference first keeps a slow callback from holding the manager alive.
    manager.reset();
    try {
      options_->progress_functor(total, downloaded);
    } catch (...) {
    }
  }
}

SpeedHandler::SpeedHandler(std::shared_ptr<const Options> options,
                           std::weak_ptr<SliceManager> manager, int64_t last_total)
    : options_(std::move(options)), slice_manager_(std::move(manager)), last_total_(last_total) {}

SpeedHandler::~SpeedHandler() {
  if (task_.valid()) task_.wait();
}

bool SpeedHandler::start() {
  return Launch(*options_, task_, [this] { run(); }, "Speed ticker");
}

void SpeedHandler::run() {
  while (NextTick(*options_, kSpeedPeriodMs)) {
    auto manager = slice_manager_.lock();
    if (!options_->speed_functor || !manager) continue;
    int64_t total = manager->getTotalDownloaded();
    manager.reset();
    // A slice that lost its progress makes the total shrink; that tick reports nothing.
    if (total < last_total_) continue;
    // From 1,000,000 to 1,250,000 bytes the callback gets 250,000 for this one-second tick; the
    // first tick counts from the total passed to the constructor.
    int64_t delta = total - last_total_;
    last_total_ = total;
    try {
      options_->speed_functor(delta);
    } catch (...) {
    }
  }
}

}  // namespace surge
