/*
 * Screens a parsed command line before start-up. CheckCommandLine reads cmdline::SummarizeErrors'
 * summary and answers in a fixed order: --help, then --version, then the first unknown option,
 * then a refused value, and each of these ends the run with an exit code. Only when none of them
 * applies does it warn about stray words and return nullopt, so the run goes on. Normal output
 * goes to `out` and complaints go to `err`.
 */
#include "src/boot/command_line_check.h"

#include <string>
#include <string_view>

#include "common/env/build_version.h"
#include "platform/base/ascii.h"
#include "src/boot/boot.h"
#include "src/boot/exit_code_text.h"
#include "src/global_config/cmdline_errors.h"

namespace mirolan {
namespace {

// The help text printed after the usage line. ExitCodeList follows it, so the exit codes come from
// the same table that failure lines use.
constexpr std::string_view kOptions = R"(Options (values are written --name=value or --name value):
  --mode=N                 0 window (default), 1 window that starts by itself, 2 silent;
                           any other number is the window, as 0
  /S                       as --mode=1 (the window that starts by itself), whatever --mode says
  --from-source=JSON       the install description, instead of the one appended to the program
  --full-install=1         install every component the back end lists
  --disable-self-update=1  skip the check for a newer installer
  --pullup-type=N          start the store at the end: 0 not, 1 normally (default), 2 silently
  --auto-start-market=N    0 turns the store's start with the system off: its two
                           auto-start switches are written 0 and the window's option
                           starts unticked (default 1; the store is still started at the
                           end, see --pullup-type)
  --create-desktop-link=N  0 creates no desktop shortcut (default 1)
  --show-tray-icon=N       read and kept, nothing uses it (default 1)
  --show-install-tips=1    show the start toast
  --force-channel=N        the distribution channel (default 3000)
  --client-type=N          the client type reported to the back end
  --help                   print this and exit
  --version                print the version and exit
)";

}  // namespace

std::optional<int> CheckCommandLine(const cmdline::parser& parsed, std::ostream& out,
                                    std::ostream& err) {
  // --help and --version are answered first, so that they win over anything else beside them.
  const cmdline::ErrorSummary summary = cmdline::SummarizeErrors(parsed);
  // When --help and --version are both given, only the help is printed. A line such as "--help
  // --mode=abc" still prints the help and returns 0, because help is checked before any refusal.
  if (summary.help) {
    out << "Usage: " << kInstallerExecutable << " [options]\n\n"
        << kOptions << "\nExit codes:\n"
        << ExitCodeList();
    return 0;
  }
  if (summary.version) {
    PrintVersionLine(out, kInstallerExecutable);
    return 0;
  }
  // An unknown option is answered before a refused value, so a line with both names only the
  // unknown option.
  if (!summary.unknown.empty()) {
    err << kInstallerExecutable << ": unknown option '" << summary.unknown << "'; see "
        << kInstallerExecutable << " --help\n";
    return kUsageErrorCode;
  }
  if (!summary.refused.empty()) {
    err << kInstallerExecutable << ": " << summary.refused << "; see " << kInstallerExecutable
        << " --help\n";
    return kUsageErrorCode;
  }
  // Words are ignored, as the product's programs have always passed them; a person who typed
  // one learns it did nothing.
  for (const std::string& word : parsed.rest()) {
    // The comparison ignores case, so "/s" also passes silently. Any other word gets one warning
    // line, and the run still goes on.
    if (platform::EqualsNoCase(word, "/S")) continue;
    err << kInstallerExecutable << ": ignoring '" << word
        << "': not an option (options are --name=value or --name value, the only switch is /S; "
           "see "
        << kInstallerExecutable << " --help)\n";
  }
  return std::nullopt;
}

}  // namespace mirolan
