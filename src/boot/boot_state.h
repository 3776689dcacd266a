// What start-up tells shut-down about this run. Main thread only.
#pragma once

#include <filesystem>

namespace mirolan {

struct BootState {
  std::filesystem::path own_program;  // the installer's own file
  bool refused = false;               // another instance was running
};

BootState& Boot();

}  // namespace mirolan
