// Stand-in for the reporting client (see telvor_client.h).
#include "telvor_sdk/report/telvor_client.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/machine/machine_root.h"

// Appends one JSON line holding the event and its parameters to events.jsonl under the machine
// root. Invalid UTF-8 becomes U+FFFD instead of throwing. O_APPEND places every write at the
// current end of the file. A folder or file that cannot be opened drops the event silently.
void TelvorClient::Report(const std::string& event, std::map<std::string, std::string> params) {
  const nlohmann::json line = {{"event", event}, {"params", params}};
  const std::string text =
      line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  const std::filesystem::path folder = platform::MachineRoot() / "report-standin";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const int fd =
      ::open((folder / "events.jsonl").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
}
