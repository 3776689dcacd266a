// What start-up does with a command line before anything else: `--help` and `--version` are
// answered, and an option the installer does not know is refused, all before the log opens or
// the machine is touched. So is a known option given without a value or with one it cannot take
// ("--mode=abc"), which would otherwise leave the option unset without a word. Windows-style
// switches and plain words are not options and pass (the product's programs may add them):
// "/S" silently, any other word with a warning that it is ignored.
#pragma once

#include <optional>
#include <ostream>

#include "src/global_config/cmdline.h"

namespace mirolan {

// Exit code of a command line naming an unknown option or a value an option refuses (outside the
// engine's codes 0 to 9).
inline constexpr int kUsageErrorCode = 64;

// The process exit code when the run ends here (0 after --help or --version, kUsageErrorCode
// after an unknown option or a refused value, named on `err`); nullopt: go on and run (after
// one line on `err` per ignored word: "MirolanInstaller.exe: ignoring 'WORD': not an option
// ...").
std::optional<int> CheckCommandLine(const cmdline::parser& parsed, std::ostream& out,
                                    std::ostream& err);

}  // namespace mirolan
