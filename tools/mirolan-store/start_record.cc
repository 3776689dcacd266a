/*
 * Builds the JSON line for one start, picks the record file and appends the line with a single
 * write call.
 */
#include "tools/mirolan-store/start_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

namespace store_standin {

std::string StartRecordLine(const std::string& program, long pid,
                            const std::vector<std::string>& argv) {
  const nlohmann::json record = {{"program", program}, {"pid", pid}, {"argv", argv}};
  // dump(-1) gives one compact line, and the replace handler puts U+FFFD in place of invalid UTF-8
  // instead of throwing.
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::filesystem::path RecordPath(const std::filesystem::path& executable) {
  const char* configured = std::getenv("MIROLAN_STORE_RECORD");
  if (configured != nullptr && *configured != '\0') return configured;
  std::filesystem::path path = executable;
  path += ".starts.jsonl";
  return path;
}

bool AppendLine(const std::filesystem::path& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // There is a single write on an O_APPEND descriptor, with no retry, so a short write yields
  // false.
  const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
  return written == static_cast<ssize_t>(line.size());
}

}  // namespace store_standin
