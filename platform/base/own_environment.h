// Environment variables a program sets for its own libraries alone. SetOwnVariable sets one in
// this process's environment and keeps what the process was given for it (a value, or none);
// InheritedEnvironment is the environment as it stands with those put back. The programs this
// process starts get that (platform/process), so a setting made for a library of its own (the
// graphics driver's) does not reach them.
//
// Threads: SetOwnVariable changes the environment: call it before any thread starts.
// InheritedEnvironment: any thread.
#pragma once

#include <string>
#include <vector>

namespace platform {

void SetOwnVariable(const char* name, const char* value);

// "NAME=value" entries, in the environment's order; the environment itself when no variable
// was set with SetOwnVariable.
std::vector<std::string> InheritedEnvironment();

}  // namespace platform
