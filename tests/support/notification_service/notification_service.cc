/*
 * Runs the dbusmock notification template as a child process and reads back what it logged. Start
 * launches it and waits until its bus name has an owner, and Toasts and Calls parse the log file
 * line by line. RefuseToasts replaces the mock's Notify through dbusmock's AddMethod. Each bus
 * call opens the session bus anew through CallOnSessionBus.
 */
#include "tests/support/notification_service/notification_service.h"

#include <gio/gio.h>

#include <chrono>
#include <fstream>
#include <regex>

#include "tests/support/test_util/wait_until.h"

namespace test_support {
namespace {

constexpr char kServiceName[] = "org.freedesktop.Notifications";

// One method call on the session bus of DBUS_SESSION_BUS_ADDRESS; the reply (to unref), or
// null when the bus or the call failed.
GVariant* CallOnSessionBus(const char* destination, const char* path, const char* interface,
                           const char* method, GVariant* parameters, const GVariantType* reply) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  // No call took the floating parameters, so they are sunk and released here.
  if (!bus) {
    g_variant_unref(g_variant_ref_sink(parameters));
    g_clear_error(&error);
    return nullptr;
  }
  // The call consumes the floating parameters, and result is null when the call fails or passes
  // the 5000 ms timeout.
  GVariant* result = g_dbus_connection_call_sync(bus, destination, path, interface, method,
                                                 parameters, reply, G_DBUS_CALL_FLAGS_NONE,
                                                 5000, nullptr, &error);
  g_clear_error(&error);
  g_object_unref(bus);
  return result;
}

bool NameHasOwner(const char* name) {
  GVariant* reply = CallOnSessionBus("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "NameHasOwner",
                                     g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"));
  // Any failure, including no bus, counts as not owned, so WaitUntil keeps polling.
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  return owned;
}

std::vector<std::string> LinesOf(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

bool NotificationService::Start(const std::filesystem::path& log) {
  log_ = log;
  if (!mock_.Start({"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon",
                    "-l", log.string()},
                   log.string() + ".err")) {
    return false;
  }
  // The name is owned only once the mock has connected and claimed it, which is polled for up to
  // 20 seconds.
  return WaitUntil([] { return NameHasOwner(kServiceName); }, std::chrono::seconds(20));
}

std::vector<ReceivedToast> NotificationService::Toasts() const {
  // <time> Notify "app" replaces-id "icon" "summary" "body" [actions] {hints} timeout
  static const std::regex notify(
      R"re( Notify "([^"]*)" \d+ "[^"]*" "([^"]*)" "([^"]*)" \[[^\]]*\] \{.*\} (-?\d+)$)re");
  std::vector<ReceivedToast> toasts;
  for (const std::string& line : LinesOf(log_)) {
    std::smatch m;
    // A line ending ` Notify "app" 0 "" "Done" "Saved" [] {} 5000` gives app "app", summary
    // "Done", body "Saved" and timeout 5000, with the replaces-id and icon skipped.
    if (std::regex_search(line, m, notify)) {
      toasts.push_back({m[1].str(), m[2].str(), m[3].str(), std::stoi(m[4].str())});
    }
  }
  return toasts;
}

int NotificationService::Calls(const std::string& method) const {
  // <time> <method> <arguments>
  int calls = 0;
  for (const std::string& line : LinesOf(log_)) {
    const size_t from = line.find(' ');
    if (from == std::string::npos) continue;
    // The method is the second space-separated field: for "12.3 Notify ..." from is 4 and to is
    // 11, so the substring is "Notify". A line with only one space takes the rest.
    const size_t to = line.find(' ', from + 1);
    if (line.substr(from + 1, to == std::string::npos ? std::string::npos : to - from - 1) ==
        method) {
      ++calls;
    }
  }
  return calls;
}

bool NotificationService::RefuseToasts() {
  GVariant* reply = CallOnSessionBus(
      kServiceName, "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock", "AddMethod",
      g_variant_new("(sssss)", kServiceName, "Notify", "susssasa{sv}i", "u",
                    "raise dbus.exceptions.DBusException('refused', "
                    "name='org.freedesktop.Notifications.Error.Refused')"),
      nullptr);
  // A null reply means the bus or AddMethod failed, so Notify is left as it was.
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace test_support
