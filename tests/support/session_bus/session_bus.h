// A private session bus for one test: a dbus-daemon with a session configuration of its own
// (kept in a folder the test gives, with the daemon's complaints), listening on a socket of the
// abstract name space under a name of its own, with no service that it could start on demand
// (so no desktop helper starts on it). The socket is no file: whatever the folder's path (blanks,
// non-ASCII, more than a socket path may hold), the bus starts, and nothing of it stays once the
// daemon ends. Point DBUS_SESSION_BUS_ADDRESS at address(); the daemon ends with the object (and
// with the test, tied_spawn.h).
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/child_process/child_process.h"

namespace test_support {

class PrivateSessionBus {
 public:
  bool Start(const std::filesystem::path& folder);
  const std::string& address() const { return address_; }

 private:
  ChildProcess daemon_;
  std::string address_;
};

}  // namespace test_support
