// Stand-in for the message box (see tiny_message_box.h).
#include <cstdio>
#include <string>

#include "platform/base/wide.h"
#include "src/wrapper/tiny_message_box.h"

namespace mirolan {

// Writes the title and content as one UTF-8 line to standard error and returns 0, as a closed box
// would; parent, group and button texts are ignored.
int TinyMessageBox::Show(ui::HWND, std::wstring_view title, std::wstring_view content,
                         const FeedbackGroupInfo&, std::wstring_view, std::wstring_view) {
  const std::string line = "message box: " + platform::WideToUtf8(title) + ": " +
                           platform::WideToUtf8(content) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 0;
}

}  // namespace mirolan
