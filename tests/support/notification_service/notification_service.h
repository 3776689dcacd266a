// The desktop notification service played by python3-dbusmock's notification template, which
// logs every call made to it, on a test's private session bus (session_bus.h).
//
// Usage: start the bus, point DBUS_SESSION_BUS_ADDRESS at address() (the program under test and
// the service both use it), then start the service. Both children end with the objects.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process/child_process.h"
#include "tests/support/session_bus/session_bus.h"

namespace test_support {

// One Notify call as the service received it.
struct ReceivedToast {
  std::string app_name;
  std::string summary;
  std::string body;
  int timeout_ms = 0;
};

// The notification service on the bus that DBUS_SESSION_BUS_ADDRESS names.
class NotificationService {
 public:
  // Starts the service, logging to `log`; true once its name is owned on the bus.
  bool Start(const std::filesystem::path& log);
  // The Notify calls received so far, in order.
  std::vector<ReceivedToast> Toasts() const;
  // How often `method` was called (e.g. "GetServerInformation").
  int Calls(const std::string& method) const;
  // From now on the service answers every Notify with an error.
  bool RefuseToasts();

 private:
  ChildProcess mock_;
  std::filesystem::path log_;
};

}  // namespace test_support
