// The message layer's connection over the shared-memory channel (see channel.h).
#include "common/ipc/channel.h"

#include "common/ipc/shm/channel.h"

namespace ipc {

Channel::~Channel() {
  std::lock_guard lock(mutex_);
  destroy(handle_);
}

bool Channel::Connect(std::string_view name, int mode) {
  // Under the lock: Quit must see either no record or a whole one, and a Quit made before the
  // connect must not be cleared by it.
  std::lock_guard lock(mutex_);
  if (quit_) return false;
  connected_ = connect(handle_, name, global_, mode == kReceiver ? ipc::kReceiver : ipc::kSender);
  return connected_;
}

bool Channel::Send(std::string_view bytes) {
  if (!connected_ || bytes.empty()) return false;
  return send(handle_, bytes.data(), bytes.size(), 0);
}

std::string Channel::Receive(uint32_t timeout_ms) {
  if (!connected_) return {};
  const buffer received = recv(handle_, timeout_ms);
  // A long message may be a view into shared memory, given back when the buffer goes.
  return received.empty() ? std::string() : std::string(received.view());
}

void Channel::Quit() {
  std::lock_guard lock(mutex_);
  quit_ = true;
  if (handle_ != nullptr) quit_recv(handle_);
}

}  // namespace ipc
