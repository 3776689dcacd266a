// Facts about the running program: its executable path, its narrow argument vector and its
// elevation. The path and the arguments are read once, on first use, and kept for the life of
// the process; that first use may come from a global object's constructor during static
// initialisation (before main), which is where the installer parses its command line.
// Any thread may call these.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// Full path of the running executable (/proc/self/exe); empty when it cannot be read.
const std::filesystem::path& SelfExePath();

// The narrow (UTF-8 on this platform) argument vector the program was started with,
// argv[0] included, as the kernel recorded it (/proc/self/cmdline). Empty when unreadable.
const std::vector<std::string>& SelfArgv();

// Elevated means running with an effective user id of 0, the equivalent of an elevated token.
// Asked anew on every call.
bool IsProcessElevated();

}  // namespace platform
