// The process's receiver (see ipc.h).
#include <memory>
#include <string>

#include "common/ipc/ipc.h"
#include "common/utils/system.h"

namespace ipc {

IpcReceiver::~IpcReceiver() { loop_.reset(); }

bool IpcReceiver::Start() {
  IpcManager& manager = IpcManager::Instance();
  const std::string name = GetClientName(manager.own_client_id_);
  if (name == kUnknownClientName) return true;
  // The task keeps its own reference to the handler table while it dispatches.
  std::shared_ptr<IpcMsgHandler> handlers = manager.msg_handler_;
  loop_ = std::make_unique<ReceiveLoop>(
      name, utils::IsElevated(), manager.stop_,
      [handlers](std::string_view bytes) { handlers->Dispatch(ParseReceived(bytes)); });
  if (loop_->Start()) return true;
  loop_.reset();
  return false;
}

void IpcReceiver::Wake() {
  if (loop_) loop_->Stop();
}

std::future<void>& IpcReceiver::future() { return loop_ ? loop_->future() : none_; }

}  // namespace ipc
