// The small skinned message box (title, text, feedback group, one or two buttons), run modally
// on the main thread.
//
// STAND-IN until the installer's windows land: it shows nothing; it writes
//   "message box: <title>: <content>"
// as one line to standard error (so a person running the installer and the tests see it) and
// returns 0 at once, as if the box had been closed.
#pragma once

#include <string_view>

#include "platform/ui/ui.h"
#include "src/wrapper/feedback_group_info.h"

namespace mirolan {

class TinyMessageBox {
 public:
  static int Show(ui::HWND parent, std::wstring_view title, std::wstring_view content,
                  const FeedbackGroupInfo& group, std::wstring_view confirm_text,
                  std::wstring_view cancel_text);
};

}  // namespace mirolan
