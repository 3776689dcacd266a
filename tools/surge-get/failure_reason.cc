#include "tools/surge-get/failure_reason.h"

#include <cerrno>
#include <cstring>
#include <regex>

#include "surge/result.h"

namespace surge_get {

std::optional<std::string> CauseOf(const std::string& text) {
  // The file-information request's answer, and libcurl's codes of that request and of a slice.
  static const std::regex kHttpStatus(R"(HTTP response code error, code: (\d+))");
  static const std::regex kCurlCode(R"((?:CURLcode: |Slice<\d+> download failed )(\d+)\((.*)\))");
  // The system's words for a file that could not be made or moved, and a plan without slices.
  static const std::regex kErrorDetail(R"(^Error detail: (.*)\.\n?$)");
  static const std::regex kNoSlice(R"(^No slice planned: (.*)\.\n?$)");
  std::smatch match;
  if (std::regex_search(text, match, kHttpStatus)) return "HTTP status " + match[1].str();
  if (std::regex_search(text, match, kCurlCode)) {
    return match[2].str() + " (CURLcode " + match[1].str() + ")";
  }
  if (std::regex_search(text, match, kErrorDetail)) return match[1].str();
  if (std::regex_search(text, match, kNoSlice)) return "no slice planned: " + match[1].str();
  return std::nullopt;
}

bool IsWriteFailure(int result, const std::string& cause) {
  return result == surge::FLUSH_TMP_FILE_FAILED || result == surge::CREATE_TARGET_FILE_FAILED ||
         cause.find("(CURLcode 23)") != std::string::npos ||
         cause.find(std::strerror(ENOSPC)) != std::string::npos;
}

void FailureReason::Note(const std::string& text) {
  // The digests the downloader computed and the one the server announced.
  static const std::regex kFileDigest(R"(^Temp file (?:hash|md5): (\S*)\.\n?$)");
  static const std::regex kServerMd5(R"(^Content MD5: (\S*)\.\n?$)");
  std::smatch match;
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::regex_search(text, match, kFileDigest)) {
    file_digest_ = match[1].str();
  } else if (std::regex_search(text, match, kServerMd5)) {
    server_md5_ = match[1].str();
  } else if (std::optional<std::string> cause = CauseOf(text)) {
    cause_ = std::move(*cause);
  }
}

std::string FailureReason::HashMismatch(const std::string& expected) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string file = file_digest_.empty() ? "unknown" : file_digest_;
  return "the file's digest is " + file + ", expected " +
         (expected.empty() ? server_md5_ + " (the server's Content-MD5)" : expected);
}

std::string FailureReason::Cause() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cause_;
}

}  // namespace surge_get
