#include "telvor_sdk/report/transport_mgr.h"

#include <cstdlib>
#include <source_location>
#include <string>
#include <utility>

#include "platform/base/thread_start.h"
#include "telvor_sdk/packet/session_key.h"
#include "telvor_sdk/report/storage/request_storage.h"
#include "telvor_sdk/report/telvor_uploader.h"


TransportMgr& TransportMgr::GetInstance() {
  // Never destroyed: a static's destructor would run after the exit-time clean-up of libraries
  // first used after it was made (the crypto library's among them) while workers still use
  // them. Start registers an exit handler after those libraries are ready instead.
  static TransportMgr* const manager = [] {
    auto* made = new TransportMgr;
    made->stop_at_exit_ = true;
    return made;
  }();
  return *manager;
}

TransportMgr::TransportMgr(size_t worker_count)
    : running_(std::make_shared<std::atomic<bool>>(false)), pool_(worker_count) {}

TransportMgr::~TransportMgr() { Stop(); }

void TransportMgr::Start(TransportSettings settings) {
  if (started_) return;
  started_ = true;
  {
    std::lock_guard lock(context_mutex_);
    settings_ = std::move(settings);
    context_.reset();
  }
  telvor::InitCrypto();
  *running_ = true;
  std::string why;
  if (platform::StartThread(thread_, [this] { TransportLoop(); }, &why)) {
    if (!pool_.Start(&why)) {
      // The transport still stores every request; the next process sends them.
      Log("TransportMgr::Start", "No worker started: " + why);
    }
    // Blocks until the queue is prepared; a queue that takes longer is prepared on the thread,
    // and what is handed over meanwhile waits for it there.
    std::unique_lock lock(drain_mutex_);
    ready_cv_.wait_for(lock, kReadyWait, [this] { return thread_ready_; });
  } else {
    // Nothing is sent this run: Stop keeps what was handed over for the next process.
    *running_ = false;
    Log("TransportMgr::Start", "Transport thread not started: " + why);
  }
  // Registered after the crypto library and the queue are ready, so it runs before their
  // clean-up.
  if (stop_at_exit_) std::atexit([] { GetInstance().Stop(); });
}

void TransportMgr::Stop() {
  if (stopped_) return;
  stopped_ = true;
  if (!started_) return;  // no thread to drain or join
  if (!thread_.joinable()) {
    // Start could not start the transport thread: what was handed over is kept from here.
    InitDB();
    SaveIncoming();
    return;
  }
  // Both changes are made under the loop's lock, so that its wait cannot miss them.
  {
    std::unique_lock lock(drain_mutex_);
    *running_ = false;
    pause_cv_.notify_all();
    drain_cv_.wait_for(lock, settings_.stop_timeout, [this] { return drained_; });
    stopping_ = true;
  }
  pause_cv_.notify_all();
  thread_.join();
  pool_.Stop();
}

std::shared_ptr<const RequestContext> TransportMgr::Context() {
  std::lock_guard lock(context_mutex_);
  if (!context_) {
    auto context = std::make_shared<RequestContext>();
    context->app_key = settings_.app_key;
    context->session_key = settings_.session_key.value_or(telvor::SessionKey());
    context->uploader = MakeUploader(settings_.uploader_type, running_);
    context->host = settings_.host;
    context->port = settings_.port;
    context_ = std::move(context);
  }
  return context_;
}

std::shared_ptr<TelvorRequest> TransportMgr::MakeRequest(std::string event_code,
                                                         TelvorRequest::Params params) {
  return std::make_shared<TelvorRequest>(std::move(event_code), std::move(params), Context());
}

void TransportMgr::AddRequest(std::shared_ptr<TelvorRequest> request) {
  if (!request) return;
  Observer observer;
  {
    std::lock_guard lock(observer_mutex_);
    observer = observer_;
  }
  if (observer) observer(*request);
  std::lock_guard lock(incoming_mutex_);
  incoming_.push_back(std::move(request));
}

void TransportMgr::SetObserver(Observer observer) {
  std::lock_guard lock(observer_mutex_);
  observer_ = std::move(observer);
}

void TransportMgr::LogRequest(std::string_view tag, const TelvorRequest& request) const {
  if (settings_.log_request) settings_.log_request(tag, request);
}

void TransportMgr::Log(std::string_view function, std::string_view text,
                       const std::source_location& where) const {
  if (settings_.log) settings_.log(3, function, text, where);
}

void TransportMgr::TransportLoop() {
  InitDB();
  {
    std::lock_guard lock(drain_mutex_);
    thread_ready_ = true;
  }
  ready_cv_.notify_all();
  for (;;) {
    RunCallbacks();
    if (*running_) {
      StoreNewRequests();
      LoadPendingRequests();
    }
    Dispatch();
    if (*running_) {
      std::unique_lock lock(drain_mutex_);
      pause_cv_.wait_for(lock, kLoopPause, [this] { return !*running_; });
    } else {
      StoreNewRequests();
      // Without workers the waiting requests are stored already; nothing would take them.
      if ((waiting_.empty() || pool_.worker_count() == 0) && running_list_.empty()) {
        SetDrained();
        break;
      }
      // Woken by a worker's outcome (PostCallback) or the end of the drain.
      std::unique_lock lock(drain_mutex_);
      pause_cv_.wait_for(lock, kLoopPause,
                         [this] { return stopping_.load() || CallbacksWaiting(); });
    }
    if (stopping_) break;
  }
  SaveIncoming();
}

void TransportMgr::InitDB() {
  if (!settings_.storage_enabled) return;
  storage_ = std::make_unique<RequestStorage>(
      [this](std::string_view function, std::string_view text, const std::source_location& where) {
        Log(function, text, where);
      });
  if (!storage_->Init(settings_.storage_dir, settings_.app_key)) {
    Log("TransportMgr::InitDB", "Storage init failed");
    storage_.reset();
  }
}

void TransportMgr::SetDrained() {
  {
    std::lock_guard lock(drain_mutex_);
    drained_ = true;
  }
  drain_cv_.notify_all();
}

void TransportMgr::RunCallbacks() {
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(callback_mutex_);
    callbacks.swap(callbacks_);
  }
  for (auto& callback : callbacks) callback();
}

void TransportMgr::StoreNewRequests() {
  TelvorRequestList incoming;
  {
    std::lock_guard lock(incoming_mutex_);
    incoming.swap(incoming_);
  }
  for (auto& request : incoming) {
    if (storage_) {
      int64_t row_id = 0;
      storage_->RecordRequest(*request, true, row_id);
      request->row_id_ = row_id;
    }
  }
  waiting_.splice(waiting_.end(), incoming);
}

void TransportMgr::LoadPendingRequests() {
  if (!storage_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!last_load_) {
    last_load_ = now;
    return;
  }
  if (now - *last_load_ < kLoadInterval) return;
  last_load_ = now;
  if (waiting_.size() + running_list_.size() >= pool_.worker_count()) return;
  TelvorRequestList loaded;
  storage_->LoadPendingRequests(loaded);
  const auto context = Context();
  for (auto& request : loaded) request->Attach(context);
  waiting_.splice(waiting_.end(), loaded);
}

void TransportMgr::Dispatch() {
  while (!waiting_.empty() && running_list_.size() < pool_.worker_count()) {
    running_list_.splice(running_list_.end(), waiting_, waiting_.begin());
    RunRequest(running_list_.back());
  }
}

void TransportMgr::SaveIncoming() {
  TelvorRequestList incoming;
  {
    std::lock_guard lock(incoming_mutex_);
    incoming.swap(incoming_);
  }
  if (!storage_) return;
  for (auto& request : incoming) {
    int64_t row_id = 0;
    storage_->RecordRequest(*request, false, row_id);
  }
}

void TransportMgr::RunRequest(const std::shared_ptr<TelvorRequest>& request) {
  pool_.Post([this, request] { request->Run(*this); });
}

void TransportMgr::PostCallback(std::function<void()> callback) {
  {
    std::lock_guard lock(callback_mutex_);
    callbacks_.push_back(std::move(callback));
  }
  // Taken and let go so that the loop is either before its look at the callbacks or already
  // waiting: the wake-up is never lost.
  { std::lock_guard lock(drain_mutex_); }
  pause_cv_.notify_all();
}

bool TransportMgr::CallbacksWaiting() {
  std::lock_guard lock(callback_mutex_);
  return !callbacks_.empty();
}

void TransportMgr::RequestSucceed(const std::shared_ptr<TelvorRequest>& request) {
  PostCallback([this, request] { HandleSucceededRequest(request); });
}

void TransportMgr::RequestFailed(const std::shared_ptr<TelvorRequest>& request) {
  PostCallback([this, request] { HandleFailedRequest(request); });
}

void TransportMgr::HandleSucceededRequest(const std::shared_ptr<TelvorRequest>& request) {
  if (storage_) storage_->DeleteRequest(request->row_id_);
  RemoveRunningRequest(*request);
  LogRequest("Request_Succeed", *request);
}

void TransportMgr::HandleFailedRequest(const std::shared_ptr<TelvorRequest>& request) {
  request->params_["report_count"] = std::to_string(request->report_count_);
  request->Pack();
  // Logged before the request goes back to a worker, which owns it from then on.
  LogRequest("Request_Failed", *request);
  if (request->report_count_ < kAttemptsInARow) {
    if (storage_) storage_->UpdateRequest(*request);
    RunRequest(request);
  } else {
    RemoveRunningRequest(*request);
    if (storage_) storage_->UpdateFailedRequest(*request);
  }
}

void TransportMgr::RemoveRunningRequest(const TelvorRequest& request) {
  for (auto it = running_list_.begin(); it != running_list_.end(); ++it) {
    if ((*it)->row_id_ == request.row_id_) {
      running_list_.erase(it);
      return;
    }
  }
}
