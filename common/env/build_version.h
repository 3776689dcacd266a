// The version every program of this tree answers `--version` with: the installer, its tools
// and the stand-in programs are built and shipped together, so they share one number.
#pragma once

#include <ostream>
#include <string_view>

inline constexpr std::string_view kBuildVersion = "1.0.0";

// Writes "<program> <version>" and a newline, the line `--version` prints.
inline void PrintVersionLine(std::ostream& out, std::string_view program) {
  out << program << ' ' << kBuildVersion << '\n';
}
