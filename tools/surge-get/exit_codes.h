// The exit codes of surge-get beside the downloader's result codes (0 to 33, which it exits
// with as they are). Neither value below can be a result code.
#pragma once

namespace surge_get {

// A bad command line, or a target refused before any byte was fetched (sysexits' EX_USAGE).
inline constexpr int kExitUsage = 64;
// Stopped by a signal: 128 plus its number, as shells report it (130 for Ctrl-C).
inline constexpr int kExitSignalBase = 128;

}  // namespace surge_get
