// The feedback action the message boxes start when the user asks for help: open the feedback
// group's join page and, when the user agreed, build the diagnosis package, upload it and put
// its key with a summary of the run on the clipboard (common/feedback/diagnosis.h).
//
// The join link comes from the back end's feedback settings (outside input): only a web link
// (http or https, with a host, no spaces or control characters) is handed to the desktop's
// opener; anything else is refused and logged, so a reply cannot make the installer open a
// local file or start another program through a URL handler.
//
// The summary reports the run state start-up hands over (SetFeedbackRunState); before that,
// or without one, it reports a fresh run (every code 0).
//
// Threads: DoFeedback runs on the main thread, inside a box's click, and returns when the
// package was uploaded (the box does not respond meanwhile; the upload is bounded by the HTTP
// transfer limits); it never throws. SetFeedbackRunState may be called from any thread.
#pragma once

#include <string>
#include <string_view>

#include "src/global_config/run_state.h"

namespace mirolan {

// True for a link the installer may open in the browser (see above).
bool IsWebLink(std::string_view link);

// The run whose state and error record the summary reports; it must outlive every later
// DoFeedback (start-up hands over the process-wide configuration's). Null: none.
void SetFeedbackRunState(const RunState* run);

// "state-<ui state>-code-<error code>-d0-..-d3-.." of the run.
std::string FeedbackSummary(const RunState* run);

void DoFeedback(const std::string& link, bool with_diagnosis);

}  // namespace mirolan
