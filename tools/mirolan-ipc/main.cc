// mirolan-ipc: the shared-memory IPC channels of $MIROLAN_ROOT for tests, scripts and people.
#include <iostream>
#include <string>
#include <vector>

#include "tools/mirolan-ipc/commands.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const int status = mirolan_ipc::Run(args, std::cout, std::cerr);
  std::cout.flush();
  return status;
}
