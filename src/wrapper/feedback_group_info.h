// The feedback chat group shown by the window and the message boxes: its number (decimal) and
// join link, UTF-8. The built-in defaults are deployment values; they arrive with the
// feedback-group settings, until then both are empty.
#pragma once

#include <string>

namespace mirolan {

struct FeedbackGroupInfo {
  std::string number;
  std::string link;
};

}  // namespace mirolan
