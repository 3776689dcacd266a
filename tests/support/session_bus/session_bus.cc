/*
 * Starts a private dbus-daemon for one test and records the bus address it reports. Start writes a
 * session configuration into the given folder, runs the daemon through the ChildProcess member
 * with its error output in that folder, and reads the first line the daemon prints. address() is
 * empty until Start has succeeded.
 */
#include "tests/support/session_bus/session_bus.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>

namespace test_support {
namespace {

// A socket name no other bus of this or any process uses.
std::string AbstractName() {
  // The static counter keeps two buses of the same process apart, even if the random number
  // repeats.
  static std::atomic<int> count{0};
  std::random_device random;
  return "mirolan-test-bus-" + std::to_string(::getpid()) + "-" + std::to_string(count++) + "-" +
         std::to_string(random());
}

}  // namespace

bool PrivateSessionBus::Start(const std::filesystem::path& folder) {
  const std::filesystem::path config = folder / "session.conf";
  std::ofstream(config) << "<busconfig><type>session</type><listen>unix:abstract="
                        << AbstractName()
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
  if (!daemon_.Start({"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork",
                      "--print-address"},
                     (folder / "dbus-daemon.err").string())) {
    return false;
  }
  // With --print-address the daemon's first line is its address. If nothing arrives within ten
  // seconds, or the line is empty, Start fails.
  const auto line = daemon_.ReadLine(std::chrono::seconds(10));
  if (!line || line->empty()) return false;
  address_ = *line;
  return true;
}

}  // namespace test_support
