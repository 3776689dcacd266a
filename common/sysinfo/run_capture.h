// Runs an outside program and captures what it writes to its standard output and standard
// error (one pipe for both), as a hidden console program is run on Windows.
//
// The program is started by path with an argument vector (never through a shell), with no
// standard input (/dev/null). The pipe is drained every 50 ms so the child never blocks on a
// full pipe. A child still running at the time limit is killed (SIGKILL) and reaped; what it
// wrote until then is returned. Blocks the calling thread; any thread; no state.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

inline constexpr std::chrono::milliseconds kRunAndCaptureLimit{30000};

// The captured text; empty when the program could not be started or its path is not absolute. Each chunk read is kept up
// to its first zero byte.
std::string RunAndCapture(const std::filesystem::path& program,
                          const std::vector<std::string>& arguments,
                          std::chrono::milliseconds limit = kRunAndCaptureLimit);

namespace sysinfo {

// A helper program shipped beside the running executable ("wmic", "dxdiag"): its absolute
// path in the executable's folder, whether or not it exists; empty when the executable's own
// path cannot be read. Never looked up in $PATH.
std::filesystem::path CompanionProgram(const std::string& name);

}  // namespace sysinfo
