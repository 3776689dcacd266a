// The feedback chat group shown by the window and the message boxes: its number (decimal) and
// join link, UTF-8. Every record starts with the built-in group (deployment values), so the
// window and the boxes always have a usable group; the back end's feedback settings replace it
// once they arrive (feedback_group_loader.h).
#pragma once

#include <string>

namespace mirolan {

inline constexpr char kDefaultFeedbackGroupNumber[] = "518274936";
inline constexpr char kDefaultFeedbackGroupLink[] =
    "https://im.zorvane.com/group/join?group_code=518274936&k=Zq7XkP2mVf9RtL4wHs8NbC3yJd6GaE1u"
    "&authKey=HAZt9xslXTTIQrh6bpy0VAq3GZuO2R8UziJdi0Y4mj4TIJZ9RnvIh4TOetAfG82EOMjRZA0G6vbBxKd5WV"
    "wd9Ex";

struct FeedbackGroupInfo {
  std::string number = kDefaultFeedbackGroupNumber;
  std::string link = kDefaultFeedbackGroupLink;
};

}  // namespace mirolan
