// mirolan-file-md5 FILE...: prints utils::FileMd5 of each file, "DIGEST  FILE" per line as
// md5sum does (upper-case, and "null" for a file that cannot be read).
#include <cstdio>
#include <cstring>

#include "common/utils/file_md5.h"
#include "platform/base/wide.h"

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
    std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return argc < 2 ? 2 : 0;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string digest = utils::FileMd5(platform::Utf8ToWide(argv[i]));
    if (digest == "null") status = 1;
    std::printf("%s  %s\n", digest.c_str(), argv[i]);
  }
  return status;
}
