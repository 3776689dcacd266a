/*
 * The facade that runs one download at a time: start checks and refuses, copies the owner's
 * Options into a snapshot the new run keeps, releases the previous run and only then publishes the
 * new EntryHandler. stop, pause, resume and runInfo act on whatever current() returns, so they do
 * nothing while no run is published. mutex_ guards options_, entry_handler_ and retired_, and
 * every wait on a run's future happens after that lock is dropped, so calls that take mutex_ are
 * not held up while a run ends. Every refusal still answers through refuse().
 */
#include "surge/surge.h"

#include <utility>

#include "common/curl/global_init.h"
#include "surge/entry_handler.h"
#include "surge/file_util.h"

namespace surge {
namespace {

// Strips only the space character from both ends: "  a b " gives b = 2, e = 4 and so "a b"; an
// empty or all-space text gives an empty string.
std::string TrimSpaces(const std::string& text) {
  size_t b = text.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  size_t e = text.find_last_not_of(' ');
  return text.substr(b, e - b + 1);
}

// Waits for a run's task unless the caller is that task.
void Release(std::shared_ptr<EntryHandler>& handler) {
  // A run's own task is never made to wait on its own future, which would not return; the
  // reference is dropped in every case.
  if (handler && !handler->isRunTask()) handler->future().wait();
  handler.reset();
}

}  // namespace

Surge::Surge() { curl::CurlGlobalInit(); }

// Both handlers are taken out under mutex_ and waited for after it is released, so the current run
// and a retired one both end before the facade is gone.
Surge::~Surge() {
  std::shared_ptr<EntryHandler> handler;
  std::shared_ptr<EntryHandler> retired;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handler = std::move(entry_handler_);
    retired = std::move(retired_);
  }
  Release(handler);
  Release(retired);
}

std::shared_ptr<EntryHandler> Surge::current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entry_handler_;
}

// Answers a refused start the way a run would: the callback runs once on a fresh asynchronous
// task, any exception from it is swallowed, and the future yields the same code.
std::shared_future<Result> Surge::refuse(Result code, const ResultFunctor& result_functor) {
  try {
    return std::async(std::launch::async,
                      [code, result_functor] {
                        if (result_functor) {
                          try {
                            result_functor(code);
                          } catch (...) {
                          }
                        }
                        return code;
                      })
        .share();
  } catch (...) {
    // No thread to be had: answer on the caller's thread rather than not at all.
    if (result_functor) {
      try {
        result_functor(code);
      } catch (...) {
      }
    }
    // A promise set at once gives a future that is already ready with the code.
    std::promise<Result> promise;
    promise.set_value(code);
    return promise.get_future().share();
  }
}

std::shared_future<Result> Surge::start(const std::string& url,
                                         const std::string& target_file_path,
                                         ResultFunctor result_functor,
                                         ProgressFunctor progress_functor,
                                         SpeedFunctor speed_functor) {
  // Held for the whole of start, so checking the previous run and publishing the new one cannot
  // interleave with another start.
  std::lock_guard<std::mutex> control(control_mutex_);
  std::shared_ptr<EntryHandler> previous = current();
  // Any state other than STOPPED counts as an active run.
  if (previous && previous->runState() != RunState::STOPPED) {
    return refuse(ALREADY_DOWNLOADING, result_functor);
  }
  if (url.empty()) return refuse(INVALID_URL, result_functor);
  std::string full_path;
  if (!ToFullPath(target_file_path, full_path)) {
    return refuse(INVALID_TARGET_FILE_PATH, result_functor);
  }

  std::shared_ptr<Options> snapshot;
  std::shared_ptr<EntryHandler> retired;
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    options_.url = TrimSpaces(url);
    options_.target_file_path = full_path;
    options_.result_functor = std::move(result_functor);
    options_.progress_functor = std::move(progress_functor);
    options_.speed_functor = std::move(speed_functor);
    // The run works on this copy; later setOptions calls change only options_.
    snapshot = std::make_shared<Options>(options_);
    // Cleared at once, so pause, resume and runInfo see no run while the previous one is released
    // and the new one is built.
    entry_handler_.reset();
    // A run retired by an earlier start from its callback is waited for here, by Release below,
    // outside mutex_.
    retired = std::move(retired_);
  } catch (...) {
    return refuse(UNKNOWN_ERROR, result_functor);
  }
  Release(retired);
  if (previous && previous->isRunTask()) {
    // Started from the previous run's own result callback: that task is finishing and has
    // released its files already; it is released at the next start.
    std::lock_guard<std::mutex> lock(mutex_);
    retired_ = std::move(previous);
  } else {
    Release(previous);
  }

  std::shared_ptr<EntryHandler> handler;
  try {
    handler = std::make_shared<EntryHandler>(snapshot);
  } catch (...) {
    // result_functor was moved into options_ above, so from here on the owner's callback is
    // reached through the snapshot.
    return refuse(UNKNOWN_ERROR, snapshot->result_functor);
  }
  // A handler that fails to start is never published, so current() stays empty.
  if (!handler->start()) return refuse(UNKNOWN_ERROR, snapshot->result_functor);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entry_handler_ = handler;
  }
  // The same future that stop() and the destructor wait on.
  return handler->future();
}

void Surge::stop() {
  std::shared_ptr<EntryHandler> handler = current();
  // No run, or one already STOPPED: nothing is requested and nothing is waited for.
  if (!handler || handler->runState() == RunState::STOPPED) return;
  handler->requestStop();
  // From the run's own task the wait is skipped, since it would never return.
  if (!handler->isRunTask()) handler->future().wait();
}

void Surge::pause() {
  if (auto handler = current()) handler->pause();
}

void Surge::resume() {
  if (auto handler = current()) handler->resume();
}

void Surge::setVerboseOutput(VerboseFunctor verbose_functor) {
  std::lock_guard<std::mutex> lock(mutex_);
  options_.verbose_functor = std::move(verbose_functor);
}

Options Surge::options() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return options_;
}

void Surge::setOptions(const Options& options) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The internal stop event belongs to the facade and its runs; an owner's copy keeps it.
  std::shared_ptr<Event> internal = options_.internal_stop_event;
  options_ = options;
  options_.internal_stop_event = internal;
}

RunInfo Surge::runInfo() const {
  RunInfo info;
  auto handler = current();
  if (!handler) return info;
  info.state = handler->runState();
  handler->progress(info.total, info.downloaded, info.settled);
  return info;
}

}  // namespace surge
