#include "tests/support/session_bus/session_bus.h"

#include <chrono>
#include <fstream>

namespace test_support {

bool PrivateSessionBus::Start(const std::filesystem::path& folder) {
  const std::filesystem::path config = folder / "session.conf";
  std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << folder.string()
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
  if (!daemon_.Start({"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork",
                      "--print-address"},
                     (folder / "dbus-daemon.err").string())) {
    return false;
  }
  const auto line = daemon_.ReadLine(std::chrono::seconds(10));
  if (!line || line->empty()) return false;
  address_ = *line;
  return true;
}

}  // namespace test_support
