// The feedback action the message boxes start when the user asks for help: open the feedback
// group's join page and, when the user agreed, build, upload and announce a diagnosis package.
//
// The join link comes from the back end's feedback settings (outside input): only a web link
// (http or https, with a host, no spaces or control characters) is handed to the desktop's
// opener; anything else is refused and logged, so a reply cannot make the installer open a
// local file or start another program through a URL handler.
//
// STAND-IN for the diagnosis package: the join page opens as it will; the package (collect,
// upload, clipboard) is not built yet and one log line says so.
//
// Threads: main thread, inside a box's click; returns when done and never throws.
#pragma once

#include <string>
#include <string_view>

namespace mirolan {

// True for a link the installer may open in the browser (see above).
bool IsWebLink(std::string_view link);

void DoFeedback(const std::string& link, bool with_diagnosis);

}  // namespace mirolan
