// Connections, send and receive (see channel.h).
#include "common/ipc/shm/channel.h"

namespace ipc {

bool connect(handle_t&, std::string_view, bool, unsigned) { return false; }
void disconnect(handle_t) {}
void destroy(handle_t& h) { h = nullptr; }
bool send(handle_t, const void*, size_t, uint32_t) { return false; }
buffer recv(handle_t, uint32_t) { return {}; }
void quit_recv(handle_t) {}

}  // namespace ipc
