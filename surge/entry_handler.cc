#include "surge/entry_handler.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/base/thread_start.h"

#include "surge/file_util.h"
#include "surge/verbose.h"

namespace surge {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kPausedWaitMs = 50;
constexpr int64_t kIndexRewriteMs = 9999;
constexpr int kFileInfoPollMs = 1000;

int64_t MillisSince(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

}  // namespace

// A multi handle of the run task, reachable for wakeup() from other threads while it lives; it
// is withdrawn from wakeups before it is cleaned up. Its easy handles must be removed first.
class EntryHandler::WakeableMulti {
 public:
  explicit WakeableMulti(EntryHandler& handler) : handler_(handler), multi_(curl_multi_init()) {
    std::lock_guard<std::mutex> lock(handler_.multi_mutex_);
    handler_.multi_ = multi_.get();
  }
  WakeableMulti(const WakeableMulti&) = delete;
  WakeableMulti& operator=(const WakeableMulti&) = delete;
  ~WakeableMulti() {
    std::lock_guard<std::mutex> lock(handler_.multi_mutex_);
    handler_.multi_ = nullptr;
  }
  CURLM* get() const { return multi_.get(); }

 private:
  EntryHandler& handler_;
  curl::Multi multi_;
};

EntryHandler::EntryHandler(std::shared_ptr<Options> options) : options_(std::move(options)) {}

EntryHandler::~EntryHandler() {
  if (future_.valid()) future_.wait();
}

bool EntryHandler::start() {
  // The run counts as started from here, so a stop right after start is never lost.
  options_->internal_stop_event->Reset();
  run_state_.store(RunState::DOWNLOADING);
  std::future<Result> task;
  std::string why;
  if (platform::StartAsync(task, [this] { return run(); }, &why)) {
    future_ = task.share();
    return true;
  }
  OutputVerbose(options_.get(), "Download task not started: %s.\n", why.c_str());
  options_->internal_stop_event->Set();
  run_state_.store(RunState::STOPPED);
  return false;
}

void EntryHandler::requestStop() {
  if (run_state_.load() == RunState::STOPPED) return;
  stop_requested_.store(true);
  options_->internal_stop_event->Set();
  run_state_.store(RunState::STOPPED);
  wakeup();
}

void EntryHandler::pause() {
  std::lock_guard<std::mutex> lock(manager_mutex_);
  if (run_state_.load() != RunState::DOWNLOADING || !slice_manager_) return;
  paused_.store(true);
  RunState expected = RunState::DOWNLOADING;
  run_state_.compare_exchange_strong(expected, RunState::PAUSED);
  wakeup();
}

void EntryHandler::resume() {
  std::lock_guard<std::mutex> lock(manager_mutex_);
  if (run_state_.load() != RunState::PAUSED || !slice_manager_) return;
  paused_.store(false);
  RunState expected = RunState::PAUSED;
  run_state_.compare_exchange_strong(expected, RunState::DOWNLOADING);
  wakeup();
}

void EntryHandler::progress(int64_t& total, int64_t& downloaded, int64_t& settled) {
  std::lock_guard<std::mutex> lock(manager_mutex_);
  if (!slice_manager_) {
    total = 0;
    downloaded = 0;
    settled = 0;
    return;
  }
  total = slice_manager_->size();
  downloaded = slice_manager_->getTotalDownloaded();
  settled = slice_manager_->getSettledSize();
}

void EntryHandler::wakeup() {
  std::lock_guard<std::mutex> lock(multi_mutex_);
  if (multi_ != nullptr) curl_multi_wakeup(multi_);
}

void EntryHandler::setSliceManager(std::shared_ptr<SliceManager> manager) {
  std::lock_guard<std::mutex> lock(manager_mutex_);
  slice_manager_ = std::move(manager);
}

bool EntryHandler::stopSeen() const {
  return stop_requested_.load() || options_->stopSignaled();
}

Result EntryHandler::run() {
  task_thread_.store(std::this_thread::get_id());
  paused_.store(false);

  Result code = downloadLoop();

  options_->internal_stop_event->Set();
  speed_handler_.reset();
  progress_handler_.reset();
  setSliceManager(nullptr);
  run_state_.store(RunState::STOPPED);
  if (options_->result_functor) {
    try {
      options_->result_functor(code);
    } catch (...) {
    }
  }
  return code;
}

Result EntryHandler::downloadLoop() {
  logRunSettings();
  FileInfo info;
  if (Result code = fetchFileInfoWithRetries(info); code != SUCCESSED) return code;
  std::shared_ptr<SliceManager> manager;
  Result code = loadOrPlanSlices(info, manager);
  if (code == SUCCESSED) {
    if (std::optional<Result> done = finishIfAllDownloaded(*manager, info)) {
      code = *done;
    } else {
      code = stopSeen() ? CANCELED : transferSlices(manager);
    }
  }
  dropUnresumableLeftovers(*manager, code);
  return code;
}

// Bytes of a file without a known size cannot be checked against anything on a later run, and
// an empty file is fetched again at no cost: a failure of either leaves no data or resume file.
// A stopped run keeps its files, to go on from them.
void EntryHandler::dropUnresumableLeftovers(SliceManager& manager, Result code) {
  if (code == SUCCESSED || code == CANCELED || manager.size() > 0) return;
  manager.removeFiles();
}

// 1. What this run is about.
void EntryHandler::logRunSettings() {
  const Options* o = options_.get();
  OutputVerbose(o, "URL: %s.\n", o->url.c_str());
  OutputVerbose(o, "Thread number: %d.\n", o->thread_num);
  OutputVerbose(o, "Disk Cache Size: %ld.\n", static_cast<long>(o->disk_cache_size));
  OutputVerbose(o, "Target file path: %s.\n", o->target_file_path.c_str());
  OutputVerbose(o, "Fetching file size...\n");
}

// 2. File information, tried 1 + fetch_file_info_retry_times times in a row.
Result EntryHandler::fetchFileInfoWithRetries(FileInfo& info) {
  const Options* o = options_.get();
  bool fetched = false;
  const int32_t attempts = 1 + std::max<int32_t>(0, o->fetch_file_info_retry_times);
  for (int32_t attempt = 0; attempt < attempts; ++attempt) {
    if (stopSeen()) return CANCELED;
    if (fetchFileInfo(info)) {
      fetched = true;
      break;
    }
    OutputVerbose(o, "Fetching file size failed, retry...\n");
  }
  if (stopSeen()) return CANCELED;
  if (!fetched) {
    OutputVerbose(o, "Fetch file size failed.\n");
    return FETCH_FILE_INFO_FAILED;
  }
  OutputVerbose(o, "File size: %lld.\n", static_cast<long long>(info.content_size));
  if (o->max_file_size >= 0 && info.content_size > o->max_file_size) {
    // Refused before the data file is made at that size.
    OutputVerbose(o, "File size exceeds the limit: %lld > %lld.\n",
                  static_cast<long long>(info.content_size),
                  static_cast<long long>(o->max_file_size));
    return FETCH_FILE_INFO_FAILED;
  }
  return SUCCESSED;
}

// 4. Resume data when it fits the file, else a fresh plan.
Result EntryHandler::loadOrPlanSlices(const FileInfo& info,
                                      std::shared_ptr<SliceManager>& manager) {
  const Options* o = options_.get();
  OutputVerbose(o, "Content MD5: %s.\n", info.content_md5.c_str());
  OutputVerbose(o, "Redirect URL: %s.\n", info.redirect_url.c_str());
  manager = std::make_shared<SliceManager>(options_, info.redirect_url);
  setSliceManager(manager);
  if (manager->loadExistSlice(info.content_size, info.content_md5) == SUCCESSED) return SUCCESSED;
  manager->setSize(info.content_size);
  manager->setContentMd5(info.content_md5);
  return manager->makeSlices(info.accept_ranges);
}

// 5. Everything already on disk: finish without a transfer.
std::optional<Result> EntryHandler::finishIfAllDownloaded(SliceManager& manager,
                                                          const FileInfo& info) {
  if (manager.checkIntegrity(false) != SUCCESSED) return std::nullopt;
  OutputVerbose(options_.get(), "All of slices have been downloaded.\n");
  // When a digest was asked for, the resumed bytes are checked too; bytes that fail it are
  // fetched again rather than handed over as the target.
  // An empty file takes the same way, so that its digest is checked like any other and an
  // existing target is replaced only by a file that passed.
  Result code = manager.finishDownload(manager.digestWanted(), nullptr);
  if (code != HASH_VERIFY_NOT_PASS || manager.size() == 0) {
    return stopSeen() && code != SUCCESSED ? CANCELED : code;
  }
  code = manager.makeSlices(info.accept_ranges);
  if (code != SUCCESSED) return code;
  return std::nullopt;
}

// 6 to 12: the transfers, all through one multi handle made here (6).
Result EntryHandler::transferSlices(const std::shared_ptr<SliceManager>& manager) {
  WakeableMulti multi(*this);
  if (multi.get() == nullptr) {
    OutputVerbose(options_.get(), "curl_multi_init failed.\n");
    return INIT_CURL_MULTI_FAILED;
  }
  const SliceShare share = sharePerSlice(*manager);
  if (Result code = startFirstSlices(*manager, multi.get(), share); code != SUCCESSED) {
    return code;
  }
  startTickers(manager);
  int running = 0;
  const int wait_ms = beginTransfers(multi.get(), running);
  runPasses(*manager, multi.get(), wait_ms, running);
  return finishTransfers(*manager, multi.get());
}

// 7. The cache and speed budget split among the slices the first starts will take.
EntryHandler::SliceShare EntryHandler::sharePerSlice(SliceManager& manager) {
  const Options* o = options_.get();
  int64_t idle = 0;
  for (const auto& slice : manager.slices()) {
    if (slice->status() == SliceStatus::IDLE && !slice->isComplete()) ++idle;
  }
  const int64_t users = std::min<int64_t>(o->thread_num, idle);
  SliceShare share{o->disk_cache_size, o->max_speed};
  if (users > 0) {
    share.cache = o->disk_cache_size / users;
    share.speed = o->max_speed == -1 ? -1 : o->max_speed / users;
  }
  OutputVerbose(o, "Disk cache per slice: %lld.\n", static_cast<long long>(share.cache));
  OutputVerbose(o, "Max speed per slice: %lld.\n", static_cast<long long>(share.speed));
  return share;
}

// 8. Up to thread_num idle slices in plan order; a refused start ends the run with its code.
Result EntryHandler::startFirstSlices(SliceManager& manager, CURLM* multi,
                                      const SliceShare& share) {
  const Options* o = options_.get();
  // The multi handle goes when the run ends here; no slice may stay on it.
  auto detach_slices = [&] {
    for (const auto& slice : manager.slices()) {
      if (slice->curl() != nullptr) slice->stop(multi);
    }
  };
  int32_t started = 0;
  for (int32_t i = 0; i < o->thread_num; ++i) {
    auto slice = manager.getSlice(SliceStatus::IDLE);
    if (!slice) break;
    slice->setStatus(SliceStatus::STARTING);
    Result code = slice->start(multi, share.cache, share.speed);
    if (code != SUCCESSED) {
      OutputVerbose(o, "Slice<%d> start downloading failed: %s.\n", slice->index(),
                    GetResultString(code));
      detach_slices();
      return code;
    }
    OutputVerbose(o, "Slice<%d> start downloading.\n", slice->index());
    ++started;
  }
  if (started == 0) {
    OutputVerbose(o, "No available slice.\n");
    detach_slices();
    return UNKNOWN_ERROR;
  }
  return SUCCESSED;
}

// 9. The tickers the owner asked for.
void EntryHandler::startTickers(const std::shared_ptr<SliceManager>& manager) {
  const Options* o = options_.get();
  if (o->progress_functor) {
    progress_handler_ = std::make_shared<ProgressHandler>(options_, manager);
    if (!progress_handler_->start()) progress_handler_.reset();
  }
  if (o->speed_functor) {
    speed_handler_ =
        std::make_shared<SpeedHandler>(options_, manager, manager->getTotalDownloaded());
    if (!speed_handler_->start()) speed_handler_.reset();
  }
}

// 10. The wait time, asked of the multi handle once, and the first perform.
int EntryHandler::beginTransfers(CURLM* multi, int& running) {
  long timeout = -1;
  curl_multi_timeout(multi, &timeout);
  const int wait_ms = timeout < 1 ? 100 : (timeout < 2000 ? static_cast<int>(timeout) : 1000);
  curl_multi_perform(multi, &running);
  OutputVerbose(options_.get(), "Start downloading.\n");
  return wait_ms;
}

// 11. Passes until a stop, a socket error or the end of every transfer: (a) wait while paused,
// (b) leave on a stop, (c) flush now and then, (d) wait on the sockets, (e) perform, (f) start
// the next slice when a transfer slot is free, (g) leave when nothing is left to do.
void EntryHandler::runPasses(SliceManager& manager, CURLM* multi, int wait_ms, int& running) {
  Clock::time_point last_flush = Clock::now();
  while (true) {
    if (paused_.load() && !waitWhilePaused()) continue;
    if (options_->stopSignaled()) break;
    flushEveryTenSeconds(manager, last_flush);
    if (!waitOnSockets(multi, wait_ms, running)) break;
    // A pause or stop that came during the wait takes effect before the next perform.
    if (paused_.load() || options_->stopSignaled()) continue;
    curl_multi_perform(multi, &running);
    if (running < options_->thread_num) startNextSlice(manager, multi, running);
    if (transfersEnded(manager, multi, running)) break;
  }
}

// 11a. While paused, no transfer is performed and no slice started; a stop still ends the run.
bool EntryHandler::waitWhilePaused() {
  const Options* o = options_.get();
  return o->internal_stop_event->WaitFor(kPausedWaitMs) ||
         (o->user_stop_event && o->user_stop_event->IsSet());
}

// 11c. Buffers to the data file and a fresh resume file at least every ten seconds.
void EntryHandler::flushEveryTenSeconds(SliceManager& manager, Clock::time_point& last) {
  if (MillisSince(last) <= kIndexRewriteMs) return;
  for (const auto& slice : manager.slices()) slice->flushToDisk();
  manager.flushIndexFile();
  last = Clock::now();
}

// 11d. False on a wait error, which ends the loop.
bool EntryHandler::waitOnSockets(CURLM* multi, int wait_ms, int running) {
  // Without a running transfer there is nothing to wait for: go straight to picking.
  if (running <= 0) return true;
  CURLMcode mc = curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
  if (mc == CURLM_OK) return true;
  OutputVerbose(options_.get(), "curl_multi_poll failed, code: %ld(%s).\n", static_cast<long>(mc),
                curl_multi_strerror(mc));
  return false;
}

// 11f. With a transfer slot free: take the finished transfers, then start one slice if any is
// due.
void EntryHandler::startNextSlice(SliceManager& manager, CURLM* multi, int& running) {
  const Options* o = options_.get();
  checkFinishedSlices(multi);
  std::shared_ptr<Slice> slice = pickNextSlice(manager);
  if (!slice) return;
  slice->setStatus(SliceStatus::STARTING);
  // The write buffers of all running slices together stay within disk_cache_size.
  int64_t in_use = 0;
  for (const auto& s : manager.slices()) in_use += s->bufferSize();
  int64_t share_cache = std::min<int64_t>(o->disk_cache_size / (running + 1),
                                          std::max<int64_t>(0, o->disk_cache_size - in_use));
  int64_t share_speed = o->max_speed == -1 ? -1 : o->max_speed / (running + 1);
  Result code = slice->start(multi, share_cache, share_speed);
  if (code != SUCCESSED) slice->increaseFailedTimes();
  if (running != 0) return;
  if (code != SUCCESSED) {
    running = 1;
    OutputVerbose(o, "Slice<%d> start downloading failed: %s.\n", slice->index(),
                  GetResultString(code));
  } else {
    curl_multi_perform(multi, &running);
    OutputVerbose(o, "Slice<%d> start downloading.\n", slice->index());
  }
}

// The first idle slice; else the first failed one that may still be retried; else, with no
// transfer running, an open-ended slice that ended short, or none.
std::shared_ptr<Slice> EntryHandler::pickNextSlice(SliceManager& manager) {
  const Options* o = options_.get();
  if (auto slice = manager.getSlice(SliceStatus::IDLE)) return slice;
  for (const auto& slice : manager.slices()) {
    if (slice->status() == SliceStatus::FAILED &&
        slice->failedTimes() < o->slice_max_failed_times) {
      OutputVerbose(o, "Re-download slice<%d>.\n", slice->index());
      return slice;
    }
  }
  if (manager.getSlice(SliceStatus::DOWNLOADING)) return nullptr;
  auto to_end = manager.getSlice(SliceStatus::COMPLETED_TO_END);
  if (!to_end) return nullptr;
  bool short_end = manager.size() != -1 && manager.checkIntegrity(false) != SUCCESSED;
  // A short open-ended transfer counts as a failure and is fetched again from byte 0 (the
  // server gave no ranges), only as often as a failed slice would be, so a server that always
  // ends early cannot loop us forever.
  if (short_end) to_end->increaseFailedTimes();
  if (short_end && to_end->failedTimes() < o->slice_max_failed_times) {
    to_end->resetProgress();
    OutputVerbose(o, "Re-download slice<%d>.\n", to_end->index());
    return to_end;
  }
  to_end->setStatus(SliceStatus::COMPLETED);
  return nullptr;
}

// 11g. Nothing runs and nothing is paused: the loop may end.
bool EntryHandler::transfersEnded(SliceManager& manager, CURLM* multi, int running) {
  if (running >= 1 || paused_.load()) return false;
  // A transfer can start and end within one perform; its end must be seen, and a slice still
  // waiting for its turn must get it, before the loop may end.
  checkFinishedSlices(multi);
  return !hasWorkLeft(manager);
}

// 12. Finish with verification; a failure after a stop is the stop's.
Result EntryHandler::finishTransfers(SliceManager& manager, CURLM* multi) {
  OutputVerbose(options_.get(), "Downloading end.\n");
  Result code = manager.finishDownload(true, multi);
  run_state_.store(RunState::STOPPED);
  if (code != SUCCESSED) {
    if (stopSeen()) return CANCELED;
    // Without a size nothing can be measured; a transfer that failed for good says more.
    if (code == NOT_CLEARLY_RESULT && manager.getSlice(SliceStatus::FAILED)) {
      return SLICE_DOWNLOAD_FAILED;
    }
    return code;
  }
  OutputVerbose(options_.get(), "All success!\n");
  return SUCCESSED;
}

bool EntryHandler::hasWorkLeft(SliceManager& manager) const {
  for (const auto& slice : manager.slices()) {
    const SliceStatus status = slice->status();
    if (status == SliceStatus::IDLE || status == SliceStatus::COMPLETED_TO_END) return true;
    if (status == SliceStatus::FAILED && slice->failedTimes() < options_->slice_max_failed_times) {
      return true;
    }
  }
  return false;
}

void EntryHandler::checkFinishedSlices(CURLM* multi) {
  const Options* o = options_.get();
  std::shared_ptr<SliceManager> manager;
  {
    std::lock_guard<std::mutex> lock(manager_mutex_);
    manager = slice_manager_;
  }
  if (!manager) return;
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;
    CURLcode result = msg->data.result;
    std::shared_ptr<Slice> slice;
    for (const auto& s : manager->slices()) {
      if (s->curl() == easy) {
        slice = s;
        break;
      }
    }
    if (!slice) continue;
    if (result != CURLE_OK) {
      OutputVerbose(o, "Slice<%d> download failed %ld(%s).\n", slice->index(),
                    static_cast<long>(result), curl_easy_strerror(result));
      slice->setStatus(SliceStatus::FAILED);
      slice->increaseFailedTimes();
    } else if (!slice->responseAccepted()) {
      // A clean end of a response we did not ask for (an error page without body, a whole
      // file for a range) is a failure, not a completion.
      slice->setStatus(SliceStatus::FAILED);
      slice->increaseFailedTimes();
    } else if (slice->ranged()) {
      if (slice->isComplete()) {
        slice->setStatus(SliceStatus::COMPLETED);
      } else {
        slice->setStatus(SliceStatus::FAILED);
        slice->increaseFailedTimes();
      }
    } else {
      slice->setStatus(SliceStatus::COMPLETED_TO_END);
    }
    slice->stop(multi);
  }
}

bool EntryHandler::fetchFileInfo(FileInfo& info) {
  const Options* o = options_.get();
  if (!file_info_curl_) file_info_curl_.reset(curl_easy_init());
  CURL* curl = file_info_curl_.get();
  if (curl == nullptr) {
    OutputVerbose(o, "curl_easy_init failed.\n");
    return false;
  }
  curl_easy_reset(curl);
  info = FileInfo();

  const curl::OptionLog log = VerboseOptionLog(o, "curl");
  curl::SetOpt(curl, CURLOPT_VERBOSE, 0L, log, "CURLOPT_VERBOSE, 0L");
  curl::SetOpt(curl, CURLOPT_NOSIGNAL, 1L, log, "CURLOPT_NOSIGNAL, 1L");
  curl::SetOpt(curl, CURLOPT_URL, o->url.c_str(), log, "CURLOPT_URL, url.c_str()");
  if (o->fetch_file_info_head_method) {
    curl::SetOpt(curl, CURLOPT_NOBODY, 1L, log, "CURLOPT_NOBODY, 1L");
  } else {
    curl::SetOpt(curl, CURLOPT_NOBODY, 0L, log, "CURLOPT_NOBODY, 0L");
    curl::SetOpt(curl, CURLOPT_WRITEFUNCTION, &EntryHandler::__WriteBodyCallback, log,
                 "CURLOPT_WRITEFUNCTION, __WriteBodyCallback");
  }
  curl::SetOpt(curl, CURLOPT_FOLLOWLOCATION, 1L, log, "CURLOPT_FOLLOWLOCATION, 1L");
  ApplyTransferSafety(curl, log);
  curl::SetOpt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o->network_conn_timeout), log,
               "CURLOPT_CONNECTTIMEOUT_MS, options_->network_conn_timeout");
  if (o->fetch_file_info_timeout > 0) {
    curl::SetOpt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(o->fetch_file_info_timeout), log,
                 "CURLOPT_TIMEOUT_MS, options_->fetch_file_info_timeout");
  }
  curl::SetOpt(curl, CURLOPT_HEADERFUNCTION, &EntryHandler::__WriteHeaderCallback, log,
               "CURLOPT_HEADERFUNCTION, __WriteHeaderCallback");
  curl::SetOpt(curl, CURLOPT_HEADERDATA, static_cast<void*>(&info), log,
               "CURLOPT_HEADERDATA, (void*)&fileInfo");
  // A stop from another thread ends the request from inside the transfer.
  curl::SetOpt(curl, CURLOPT_NOPROGRESS, 0L, log, "CURLOPT_NOPROGRESS, 0L");
  curl::SetOpt(curl, CURLOPT_XFERINFOFUNCTION, &EntryHandler::__FileInfoProgressCallback, log,
               "CURLOPT_XFERINFOFUNCTION, __FileInfoProgressCallback");
  curl::SetOpt(curl, CURLOPT_XFERINFODATA, static_cast<void*>(this), log,
               "CURLOPT_XFERINFODATA, this");
  if (!o->proxy.empty()) {
    curl::SetOpt(curl, CURLOPT_PROXY, o->proxy.c_str(), log,
                 "CURLOPT_PROXY, options_->proxy.c_str()");
  }
  curl::Slist headers;
  SetRequestHeaders(curl, headers, o, log, "CURLOPT_HTTPHEADER, headerChunk");

  CURLcode rc = performFileInfoRequest(curl);
  if (rc != CURLE_OK) {
    OutputVerbose(o, "curl_easy_perform failed, CURLcode: %ld(%s).\n", static_cast<long>(rc),
                  curl_easy_strerror(rc));
    return false;
  }
  char* effective = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    info.redirect_url = effective;
  }
  long status = 0;
  rc = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK) {
    OutputVerbose(o, "Get CURLINFO_RESPONSE_CODE failed, CURLcode: %ld(%s).\n",
                  static_cast<long>(rc), curl_easy_strerror(rc));
    return false;
  }
  if (status != 200 && status != 350) {
    OutputVerbose(o, "HTTP response code error, code: %ld.\n", status);
    return false;
  }
  return true;
}

// Performed through a multi handle of its own so that a stop wakes the wait at once.
CURLcode EntryHandler::performFileInfoRequest(CURL* curl) {
  WakeableMulti multi(*this);
  if (multi.get() == nullptr || curl_multi_add_handle(multi.get(), curl) != CURLM_OK) {
    return CURLE_OUT_OF_MEMORY;
  }
  CURLcode rc = CURLE_OK;
  int running = 1;
  while (true) {
    if (stop_requested_.load()) {
      rc = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int queued = 0;
      CURLMsg* msg = curl_multi_info_read(multi.get(), &queued);
      rc = (msg != nullptr && msg->msg == CURLMSG_DONE) ? msg->data.result : CURLE_FAILED_INIT;
      break;
    }
    curl_multi_poll(multi.get(), nullptr, 0, kFileInfoPollMs, nullptr);
  }
  curl_multi_remove_handle(multi.get(), curl);
  return rc;
}

size_t EntryHandler::__WriteHeaderCallback(char* ptr, size_t size, size_t nmemb,
                                           void* userdata) {
  auto* info = static_cast<FileInfo*>(userdata);
  if (info == nullptr) return static_cast<size_t>(-1);
  info->takeHeaderLine(ptr, size * nmemb);
  return size * nmemb;
}

size_t EntryHandler::__WriteBodyCallback(char*, size_t size, size_t nmemb, void*) {
  return size * nmemb;
}

int EntryHandler::__FileInfoProgressCallback(void* clientp, curl_off_t, curl_off_t,
                                             curl_off_t, curl_off_t) {
  auto* self = static_cast<EntryHandler*>(clientp);
  return (self != nullptr && self->stop_requested_.load()) ? 1 : 0;
}

}  // namespace surge
