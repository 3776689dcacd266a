#include "src/wrapper/install_wrapper.h"

#include <climits>
#include <exception>
#include <string>

#include <fmt/core.h>

#include "common/log/logger.h"
#include "src/tool/launch_market.h"

namespace mirolan {
namespace {

constexpr int32_t kInstallCtrlMessage = 50002;
// Only the store may steer an installation.
constexpr int32_t kStoreClientId = 10001;

// Which front end InstallCtrl reaches. Shared with the registered handler, so it outlives every
// front end and the handler never sees it destroyed.
struct ControlSlot {
  std::mutex mutex;
  InstallWrapper* target = nullptr;  // guarded by mutex
};

std::shared_ptr<ControlSlot> Slot() {
  static const auto slot = std::make_shared<ControlSlot>();
  return slot;
}

void RegisterInstallCtrlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    ipc::IpcManager::Instance().msg_handler_->Register(
        {kInstallCtrlMessage, [slot = Slot()](std::shared_ptr<ipc::IpcPacket> packet) {
           std::lock_guard lock(slot->mutex);
           return slot->target && packet ? slot->target->OnInstallCtrl(*packet) : true;
         },
         kStoreClientId});
  });
}

// "code" as the JSON library converts a number; anything else is the library's kind of error.
int ReadCode(const nlohmann::json& data) {
  const nlohmann::json& code = data.at("code");
  if (!code.is_number()) {
    throw std::runtime_error(fmt::format(
        "[json.exception.type_error.302] type must be number, but is {}", code.type_name()));
  }
  const double value = code.get<double>();
  // A number beyond int is no valid code; it must not wrap onto one.
  if (!(value > double(INT_MIN) - 1 && value < double(INT_MAX) + 1)) return 0;
  return static_cast<int>(value);
}

}  // namespace

InstallWrapper::InstallWrapper(GlobalConfig& config) : config_(config) {
  RegisterInstallCtrlOnce();
  const auto slot = Slot();
  std::lock_guard lock(slot->mutex);
  slot->target = this;
}

InstallWrapper::~InstallWrapper() { StopControl(); }

void InstallWrapper::StopControl() {
  const auto slot = Slot();
  std::lock_guard lock(slot->mutex);
  if (slot->target == this) slot->target = nullptr;
}

void InstallWrapper::Cancel() {
  config_.run_state().cancelled_.store(true);
  std::lock_guard lock(engine_mutex_);
  if (engine_) engine_->Cancel();
}

void InstallWrapper::SetEngine(std::unique_ptr<InstallImpl> engine) {
  std::unique_ptr<InstallImpl> previous;
  {
    std::lock_guard lock(engine_mutex_);
    previous = std::exchange(engine_, std::move(engine));
  }
}

void InstallWrapper::HandOverToStore() {
  if (config_.source_trace_ == "RezozAde") {
    DirectlyLaunchMarket(config_);
  } else if (!config_.client_pseudo_protocol_.empty()) {
    LaunchMarketByProtocol(config_.client_pseudo_protocol_);
  } else if (!config_.app_id_.empty()) {
    NotifyMarketLaunch(config_);
  } else {
    DirectlyLaunchMarket(config_);
  }
}

bool InstallWrapper::OnInstallCtrl(const ipc::IpcPacket& packet) {
  int code = 0;
  try {
    code = ReadCode(packet.data);
  } catch (const std::exception& e) {
    Logger::Instance().Log("Json parse error, please check InstallCtrl, {}", e.what());
    return false;
  }
  switch (code) {
    case 1:
    case 2: {
      std::lock_guard lock(engine_mutex_);
      if (!engine_) break;
      if (code == 1) engine_->Pause();
      else engine_->Resume();
      break;
    }
    case 3: {
      bool attached = false;
      {
        std::lock_guard lock(engine_mutex_);
        attached = engine_ != nullptr;
      }
      // Said at once: the log's later lines name only what the cancel left (a missing file,
      // a failed download), not who asked for it.
      if (attached) {
        Logger::Instance().Log("the store cancelled the install");
        Cancel();
      } else {
        Logger::Instance().Log("the store's cancel ignored: no install runs");
      }
      break;
    }
    default:
      break;
  }
  return true;
}

}  // namespace mirolan
