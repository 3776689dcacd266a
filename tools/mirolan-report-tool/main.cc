// mirolan-report-tool: the frames of the usage-reporting protocol for tests and people.
#include <iostream>
#include <string>
#include <vector>

#include "tools/mirolan-report-tool/commands.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int status = report_tool::Run(args, std::cout, std::cerr);
  std::cout.flush();
  return status;
}
