// A private session bus for one test: a dbus-daemon with a session configuration of its own,
// listening in a folder the test gives, with no service that it could start on demand (so no
// desktop helper starts on it). Point DBUS_SESSION_BUS_ADDRESS at address(); the daemon ends
// with the object (and with the test, tied_spawn.h).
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
