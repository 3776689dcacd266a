#include "surge/curl_util.h"

#include <cstdlib>
#include <mutex>

#include "surge/verbose.h"

namespace surge {

bool ScopedHeaders::build(const std::map<std::string, std::string>& headers) {
  reset();
  for (const auto& [name, value] : headers) {
    std::string line = name + ": " + value;
    curl_slist* next = curl_slist_append(list_, line.c_str());
    if (next == nullptr) return false;
    list_ = next;
  }
  return true;
}

void ScopedHeaders::reset() {
  if (list_ != nullptr) curl_slist_free_all(list_);
  list_ = nullptr;
}

void ApplyTransferSafety(CURL* curl, const Options* options, const char* handle_name) {
  CURLcode rc;
  if ((rc = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L)) != CURLE_OK) {
    OutputVerbose(options, "curl_easy_setopt(%s, CURLOPT_SSL_VERIFYPEER, 1L) failed, return: %ld.\n",
                  handle_name, static_cast<long>(rc));
  }
  if ((rc = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L)) != CURLE_OK) {
    OutputVerbose(options, "curl_easy_setopt(%s, CURLOPT_SSL_VERIFYHOST, 2L) failed, return: %ld.\n",
                  handle_name, static_cast<long>(rc));
  }
  const char* ca_bundle = std::getenv("MIROLAN_CA_BUNDLE");
  if (ca_bundle != nullptr && *ca_bundle != '\0') {
    // The extra file replaces libcurl's bundle; the system store stays trusted through its
    // hashed folder.
    if ((rc = curl_easy_setopt(curl, CURLOPT_CAINFO, ca_bundle)) != CURLE_OK) {
      OutputVerbose(options, "curl_easy_setopt(%s, CURLOPT_CAINFO, ca_bundle) failed, return: %ld.\n",
                    handle_name, static_cast<long>(rc));
    }
    curl_easy_setopt(curl, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
  if ((rc = curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects)) != CURLE_OK) {
    OutputVerbose(options, "curl_easy_setopt(%s, CURLOPT_MAXREDIRS, 10L) failed, return: %ld.\n",
                  handle_name, static_cast<long>(rc));
  }
  if ((rc = curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,ftp,ftps")) != CURLE_OK) {
    OutputVerbose(options,
                  "curl_easy_setopt(%s, CURLOPT_PROTOCOLS_STR, \"http,https,ftp,ftps\") failed, "
                  "return: %ld.\n",
                  handle_name, static_cast<long>(rc));
  }
  if ((rc = curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp,ftps")) !=
      CURLE_OK) {
    OutputVerbose(options,
                  "curl_easy_setopt(%s, CURLOPT_REDIR_PROTOCOLS_STR, \"http,https,ftp,ftps\") "
                  "failed, return: %ld.\n",
                  handle_name, static_cast<long>(rc));
  }
}

void EnsureCurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

}  // namespace surge
