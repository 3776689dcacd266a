#include "src/boot/command_line_check.h"

#include <string>
#include <string_view>

#include "common/env/build_version.h"
#include "src/boot/boot.h"
#include "src/boot/exit_code_text.h"

namespace mirolan {
namespace {

constexpr std::string_view kUndefinedLong = "undefined option: --";
constexpr std::string_view kUndefinedShort = "undefined short option: -";

constexpr std::string_view kOptions = R"(Options (values are written --name=value or --name value):
  --mode=N                 0 window (default), 1 window that starts by itself, 2 silent
  /S                       silent, as --mode=2
  --from-source=JSON       the install description, instead of the one appended to the program
  --full-install=1         install every component the back end lists
  --disable-self-update=1  skip the check for a newer installer
  --pullup-type=N          start the store at the end: 0 not, 1 normally (default), 2 silently
  --auto-start-market=N    0 does not start the store after the install (default 1)
  --create-desktop-link=N  0 creates no desktop shortcut (default 1)
  --show-tray-icon=N       0 hides the store's tray icon (default 1)
  --show-install-tips=1    show the start toast
  --force-channel=N        the distribution channel (default 3000)
  --client-type=N          the client type reported to the back end
  --help                   print this and exit
  --version                print the version and exit
)";

bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::optional<int> CheckCommandLine(const cmdline::parser& parsed, std::ostream& out,
                                    std::ostream& err) {
  // The parser collected every undeclared option; --help and --version are answered first, so
  // that they win over any other unknown option beside them.
  std::string unknown;
  bool help = false;
  bool version = false;
  for (const std::string& error : parsed.errors()) {
    if (StartsWith(error, kUndefinedLong)) {
      const std::string name = error.substr(kUndefinedLong.size());
      help = help || name == "help";
      version = version || name == "version";
      if (unknown.empty() && name != "help" && name != "version") unknown = "--" + name;
    } else if (StartsWith(error, kUndefinedShort)) {
      const std::string name = error.substr(kUndefinedShort.size());
      help = help || name == "h";
      if (unknown.empty() && name != "h") unknown = "-" + name;
    }
  }
  if (help) {
    out << "Usage: " << kInstallerExecutable << " [options]\n\n"
        << kOptions << "\nExit codes:\n"
        << ExitCodeList();
    return 0;
  }
  if (version) {
    PrintVersionLine(out, kInstallerExecutable);
    return 0;
  }
  if (!unknown.empty()) {
    err << kInstallerExecutable << ": unknown option '" << unknown << "'; see "
        << kInstallerExecutable << " --help\n";
    return kUsageErrorCode;
  }
  return std::nullopt;
}

}  // namespace mirolan
