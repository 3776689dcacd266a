#include "common/curl/set_opt.h"

namespace curl::detail {

void ReportRefusal(const OptionLog& log, std::string_view option_text, CURLcode code) {
  if (!log.sink) return;
  try {
    std::string text = "curl_easy_setopt(";
    text += log.handle_name != nullptr ? log.handle_name : "";
    text += ", ";
    text += option_text;
    text += ") failed, return: " + std::to_string(static_cast<long>(code)) + ".\n";
    log.sink(text);
  } catch (...) {
    // A sink that cannot be fed (no memory, a throwing callback) loses the text; the refusal is
    // still returned.
  }
}

}  // namespace curl::detail
