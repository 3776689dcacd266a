// What the system says of a running process the test did not start itself (one a test's child
// started): its signal state and where its standard streams lead, read from /proc.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace test_support {

// The bit of `signal` in a /proc signal mask.
inline unsigned long long SignalBit(int signal) { return 1ULL << (signal - 1); }

struct ProcessSignals {
  unsigned long long ignored = 0;  // SigIgn
  unsigned long long blocked = 0;  // SigBlk (of the main thread)
};

// Nothing when the process (or its status) is gone.
inline std::optional<ProcessSignals> ReadProcessSignals(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::optional<unsigned long long> ignored;
  std::optional<unsigned long long> blocked;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigIgn:", 0) == 0) ignored = std::stoull(line.substr(7), nullptr, 16);
    if (line.rfind("SigBlk:", 0) == 0) blocked = std::stoull(line.substr(7), nullptr, 16);
  }
  if (!ignored || !blocked) return std::nullopt;
  return ProcessSignals{*ignored, *blocked};
}

// Where descriptor `fd` of `pid` leads ("/dev/null", "pipe:[123]", a file's path); empty when
// it is closed or cannot be read.
inline std::string DescriptorTarget(pid_t pid, int fd) {
  std::error_code ec;
  return std::filesystem::read_symlink(
             "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec)
      .string();
}

}  // namespace test_support
