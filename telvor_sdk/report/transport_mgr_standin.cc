// Stand-in for the reporting transport (see transport_mgr.h).
#include "telvor_sdk/report/transport_mgr.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/machine/machine_root.h"

namespace {

// Builds one JSON line per request, {"event": code, "params": params}, and appends it to
// events.jsonl in a fixed folder under the machine root; if the folder or the file cannot be made,
// the line is dropped without a word.
void AppendLine(const TelvorRequest& request) {
  const nlohmann::json line = {{"event", request.event_code_}, {"params", request.params_}};
  const std::string text =
      line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  const std::filesystem::path folder = platform::MachineRoot() / "report-standin";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const int fd =
      ::open((folder / "events.jsonl").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
}

}  // namespace

TransportMgr& TransportMgr::GetInstance() {
  static TransportMgr manager;
  return manager;
}

void TransportMgr::Start() {}

void TransportMgr::AddRequest(std::shared_ptr<TelvorRequest> request) {
  if (!request) return;
  // The observer is copied under the lock and called after it is released, so an observer may
  // itself call SetObserver without deadlock.
  Observer observer;
  {
    std::lock_guard lock(mutex_);
    observer = observer_;
  }
  if (observer) observer(*request);
  AppendLine(*request);
}

void TransportMgr::Stop() {}

void TransportMgr::SetObserver(Observer observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}
