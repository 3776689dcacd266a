#include "tools/surge-get/failure_reason.h"

#include <regex>

namespace surge_get {

std::optional<std::string> CauseOf(const std::string& text) {
  // The file-information request's answer, and libcurl's codes of that request and of a slice.
  static const std::regex kHttpStatus(R"(HTTP response code error, code: (\d+))");
  static const std::regex kCurlCode(R"((?:CURLcode: |Slice<\d+> download failed )(\d+)\((.*)\))");
  std::smatch match;
  if (std::regex_search(text, match, kHttpStatus)) return "HTTP status " + match[1].str();
  if (std::regex_search(text, match, kCurlCode)) {
    return match[2].str() + " (CURLcode " + match[1].str() + ")";
  }
  return std::nullopt;
}

void FailureReason::Note(const std::string& text) {
  std::optional<std::string> cause = CauseOf(text);
  if (!cause) return;
  std::lock_guard<std::mutex> lock(mutex_);
  cause_ = std::move(*cause);
}

std::string FailureReason::Cause() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cause_;
}

}  // namespace surge_get
