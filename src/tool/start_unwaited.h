// Starting a program the installer hands over to and never waits on: the store at the
// hand-over, the desktop's opener for a web link.
//
// The start is utils::ShellExecuteAndWait without its wait and with an empty working folder
// (the program gets the null device as its standard streams: it may outlive the installer),
// its result returned unchanged, so callers decide as before. A start that fails is logged
// here, the one place, with its Win32 error and its cause in the system's words (for example
// "Argument list too long" for a store URL longer than one argument may be): nothing else would
// tell that the program never ran. Any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace mirolan {

// `what` names the program in the log line; a caller never passes text from outside there (a
// link from outside could forge log lines), so an opened URL is named by its kind only.
uint32_t StartUnwaited(std::string_view what, std::wstring_view program,
                       std::wstring_view parameters);

}  // namespace mirolan
