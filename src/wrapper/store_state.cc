#include "src/wrapper/store_state.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <fmt/core.h>

#include "common/ipc/ipc.h"
#include "common/log/logger.h"
#include "src/wrapper/window_caption.h"

namespace mirolan {
namespace {

// Only the store reports an app's progress.
constexpr int32_t kStoreClientId = 10001;
constexpr char kDownloading[] = "app_downloading";

// The number at the start of `text`, as strtod reads one (leading blanks and a plus sign
// allowed, the rest of the text ignored) but in every locale alike.
double ReadProgress(const std::string& text) {
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  while (at != end && (*at == ' ' || (*at >= '\t' && *at <= '\r'))) ++at;
  if (at != end && *at == '+' && end - at > 1 && at[1] != '-') ++at;
  double value = 0.0;
  const std::from_chars_result read = std::from_chars(at, end, value);
  if (read.ec == std::errc::invalid_argument) {
    throw std::invalid_argument(fmt::format("progress is no number: \"{}\"", text));
  }
  if (read.ec == std::errc::result_out_of_range) {
    throw std::out_of_range(fmt::format("progress out of the range of a double: \"{}\"", text));
  }
  if (!std::isfinite(value)) {
    throw std::out_of_range(fmt::format("progress is not a finite number: \"{}\"", text));
  }
  return value;
}

struct Route {
  std::mutex mutex;
  const void* owner = nullptr;  // guarded by mutex
  ui::WindowRef window;         // guarded by mutex
};

// Shared with the registered handler, so it outlives every window.
std::shared_ptr<Route> TheRoute() {
  static const auto route = std::make_shared<Route>();
  return route;
}

// False for a malformed payload (the IPC layer ignores the result).
bool OnStoreStatePacket(const std::shared_ptr<Route>& route, const ipc::IpcPacket& packet) {
  InstallerAppInstallState record;
  try {
    record = ReadInstallerAppInstallState(packet.data);
  } catch (const std::exception& e) {
    Logger::Instance().Log("Json parse error, please check InstallerAppInstallState, {}",
                           e.what());
    return false;
  }
  ui::WindowRef window;
  {
    std::lock_guard lock(route->mutex);
    window = route->window;
  }
  // A closed window (or none yet) drops the record.
  window.PostMessage(kStoreStateMessage, std::move(record));
  return true;
}

void RegisterOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    ipc::IpcManager::Instance().msg_handler_->Register(
        {kInstallerAppInstallStateMessage,
         [route = TheRoute()](std::shared_ptr<ipc::IpcPacket> packet) {
           return packet && OnStoreStatePacket(route, *packet);
         },
         kStoreClientId});
  });
}

}  // namespace

InstallerAppInstallState ReadInstallerAppInstallState(const nlohmann::json& data) {
  InstallerAppInstallState record;
  record.state = data.at("state").get<std::string>();
  record.progress = data.at("progress").get<std::string>();
  record.is_installing_engine = data.at("is_installing_engine").get<bool>();
  if (record.state == kDownloading) record.progress_value = ReadProgress(record.progress);
  return record;
}

std::optional<double> StoreDownloadPercent(double scale, double progress) {
  const double shown = (1.0 - scale) * progress * 100.0 + scale * 100.0;
  if (!std::isfinite(shown)) return std::nullopt;
  return std::clamp(shown, 0.0, 100.0);
}

std::wstring StoreProgressName(bool installing_engine, const std::string& display_name) {
  return installing_engine ? L"虚拟化组件" : ShownDisplayName(display_name);
}

std::wstring StartingEngineText() { return L"正在启动虚拟化组件，请稍后..."; }

void RouteStoreStates(const void* owner, ui::WindowRef window) {
  RegisterOnce();
  const auto route = TheRoute();
  std::lock_guard lock(route->mutex);
  route->owner = owner;
  route->window = std::move(window);
}

void UnrouteStoreStates(const void* owner) {
  const auto route = TheRoute();
  std::lock_guard lock(route->mutex);
  if (route->owner != owner) return;
  route->owner = nullptr;
  route->window = ui::WindowRef();
}

}  // namespace mirolan
