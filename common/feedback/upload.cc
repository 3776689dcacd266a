// Upload: the archive to the back end's diagnosis endpoint, then away.
#include <system_error>

#include "common/feedback/diagnosis.h"
#include "common/http/curl_helpers.h"
#include "common/http/product_endpoints.h"
#include "common/log/logger.h"
#include "platform/base/wide.h"

namespace {

// Plain path segments of letters, digits, "-", "." and "_": nothing in the key can change the
// URL's query, and nothing in it needs escaping.
bool IsPlainRemoteKey(std::string_view key) {
  if (key.empty()) return false;
  size_t start = 0;
  while (start <= key.size()) {
    const size_t slash = std::min(key.find('/', start), key.size());
    const std::string_view segment = key.substr(start, slash - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    for (char c : segment) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
      if (!plain) return false;
    }
    start = slash + 1;
  }
  return true;
}

}  // namespace

void Upload(const std::string& key, const std::wstring& archive) {
  if (archive.empty()) return;
  const std::filesystem::path path = platform::PathFromWide(archive);
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return;
  if (IsPlainRemoteKey(key)) {
    const http::HttpResult result =
        http::CurlUploadFile(http::ProductDiagnosisUploadUrl(key), path);
    if (result.http_code > 399 || result.error_code != 0) {
      Logger::Instance().Log("upload diagnosis fail, error code [{}], http code [{}]",
                             result.error_code, result.http_code);
    }
  } else {
    // Not echoed: a key that is not ours could forge log lines.
    Logger::Instance().Log("upload diagnosis refused: the remote path is not a plain path");
  }
  std::filesystem::remove(path, ec);
}
