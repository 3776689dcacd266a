// mirolan-file-md5 FILE...: prints utils::FileMd5 of each file, "DIGEST  FILE" per line as
// md5sum does (upper-case, and "null" for a file that cannot be read, its cause on the standard
// error). Exit 0 every file read, 1 one could not be, 2 a bad command line. "--" ends the
// options.
#include <iostream>
#include <string>
#include <vector>

#include "common/env/build_version.h"
#include "common/utils/file_md5.h"
#include "platform/base/file_contents.h"
#include "platform/base/wide.h"

namespace {

constexpr char kUsage[] =
    "usage: mirolan-file-md5 [--] FILE...\n"
    "Prints the installer's MD5 of each FILE (utils::FileMd5) as \"DIGEST  FILE\", the digest\n"
    "in upper case, \"null\" for a file that cannot be read (why goes to the standard error).\n"
    "Exit 0 every file was read, 1 one could not be, 2 a bad command line.\n"
    "mirolan-file-md5 --version prints the version.\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!options_end && arg == "--") {
      options_end = true;
    } else if (!options_end && (arg == "--help" || arg == "-h")) {
      std::cout << kUsage;
      return 0;
    } else if (!options_end && arg == "--version") {
      PrintVersionLine(std::cout, "mirolan-file-md5");
      return 0;
    } else if (!options_end && arg.size() > 1 && arg[0] == '-') {
      std::cerr << "mirolan-file-md5: unknown option '" << arg
                << "'; see mirolan-file-md5 --help\n";
      return 2;
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    std::cerr << "mirolan-file-md5: no FILE given; see mirolan-file-md5 --help\n";
    return 2;
  }
  int status = 0;
  for (const std::string& file : files) {
    const std::string digest = utils::FileMd5(platform::Utf8ToWide(file));
    std::cout << digest << "  " << file << '\n';
    if (digest == "null") {
      status = 1;
      std::cout.flush();
      std::cerr << "mirolan-file-md5: cannot read " << file << ": "
                << platform::UnreadableCause(file) << '\n';
    }
  }
  return status;
}
