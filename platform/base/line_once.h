// A line on standard error that a program writes once, however often the cause recurs: a file
// the program refuses on every call would otherwise flood the output. Any thread.
#pragma once

#include <string>

namespace platform {

// Writes `line` and a line end to standard error unless this process wrote the same line
// before.
void WriteLineOnce(const std::string& line);

}  // namespace platform
