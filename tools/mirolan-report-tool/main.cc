// mirolan-report-tool: the reporting SDK's files and frames for tests and people.
//   mirolan-report-tool dump FILE    a request-queue file as JSON lines
#include <cstdio>
#include <cstring>

#include "tools/mirolan-report-tool/dump_command.h"

namespace {

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
};

int Dump(int argc, char** argv) { return RunDump(argc, argv); }

constexpr Command kCommands[] = {
    {"dump", Dump},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2) {
    for (const Command& command : kCommands) {
      if (std::strcmp(argv[1], command.name) == 0) return command.run(argc - 1, argv + 1);
    }
  }
  std::fprintf(stderr, "usage: mirolan-report-tool dump FILE\n");
  return 2;
}
