// surge-get's command line: options anywhere before or after the URL and file, read as every
// tool reads them (tools/options/tool_options.h), and the checks of the target that refuse a
// run before any byte is fetched.
#pragma once

#include <cstdio>
#include <string>

#include "surge/options.h"

namespace surge_get {

enum class ProgressMode { kAuto, kOn, kOff };  // kAuto: on when standard error is a terminal

struct CommandLine {
  std::string url;
  std::string file;
  surge::Options options;  // the downloader's defaults with the options given applied
  ProgressMode progress = ProgressMode::kAuto;
  bool verbose = false;
  bool help = false;
  bool version = false;
};

void PrintUsage(FILE* out);

// Parses argv over `defaults`. False with `error` set ("unknown option '--x'", ...) when the
// line is unusable; help and version need no URL or file.
bool ParseCommandLine(int argc, char** argv, const surge::Options& defaults, CommandLine& line,
                      std::string& error);

// Empty when the file may be a download's target (a regular file, or nothing yet); else why
// not: a folder, a link, a device, a FIFO or another file that is no regular one, a file or
// FIFO in the way ("ff is not a folder"), or a parent folder that does not exist.
std::string CheckTarget(const std::string& file);

}  // namespace surge_get
