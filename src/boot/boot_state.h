// What start-up tells shut-down, and shut-down the process's end, about this run. Main thread
// only.
#pragma once

#include <filesystem>
#include <string>

namespace mirolan {

struct BootState {
  std::filesystem::path own_program;  // the installer's own file
  bool refused = false;               // another instance was running
  // What the shut-down could not take back, in words (LeftBehindWords); empty when nothing.
  std::string left_behind;
};

BootState& Boot();

}  // namespace mirolan
