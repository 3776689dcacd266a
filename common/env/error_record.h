// The installer's record of its last failure: the code, which becomes the process exit code,
// four detail codes and three texts. The engine's steps fill it; the usage events report it.
#pragma once

#include <array>
#include <string>

struct ErrorRecord {
  int error_code = 0;
  std::array<int, 4> detail_codes{};
  std::array<std::string, 3> error_messages;
};
