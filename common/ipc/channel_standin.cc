// Until the shared-memory channel is merged: no channel can be had.
#include "common/ipc/channel.h"

namespace ipc {

Channel::~Channel() = default;
bool Channel::Connect(std::string_view, int) { return false; }
bool Channel::Send(std::string_view) { return false; }
std::string Channel::Receive(uint32_t) { return {}; }
void Channel::Quit() {
  std::lock_guard lock(mutex_);
  quit_ = true;
}

}  // namespace ipc
