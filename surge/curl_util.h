// libcurl ownership and the transfer settings every downloader request shares.
// ScopedCurl owns one easy handle and cleans it up when destroyed; ScopedHeaders owns one header
// list. Both are used by one thread at a time (libcurl's rule for a handle).
#pragma once

#include <curl/curl.h>

#include <map>
#include <string>

#include "surge/options.h"

namespace surge {

class ScopedCurl {
 public:
  ScopedCurl() : curl_(curl_easy_init()) {}
  ScopedCurl(const ScopedCurl&) = delete;
  ScopedCurl& operator=(const ScopedCurl&) = delete;
  virtual ~ScopedCurl() {
    if (curl_ != nullptr) curl_easy_cleanup(curl_);
  }
  CURL* get() const { return curl_; }

 private:
  CURL* curl_;
};

class ScopedHeaders {
 public:
  ScopedHeaders() = default;
  ScopedHeaders(const ScopedHeaders&) = delete;
  ScopedHeaders& operator=(const ScopedHeaders&) = delete;
  ~ScopedHeaders() { reset(); }

  // Builds "name: value" lines in key order; false when libcurl could not take one.
  bool build(const std::map<std::string, std::string>& headers);
  void reset();
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// The most redirects any downloader request follows.
inline constexpr long kMaxRedirects = 10;

// Settings every downloader transfer gets whatever the options say: TLS peer and host
// verification on (with the extra CA file of MIROLAN_CA_BUNDLE when set, beside the system
// store), redirects bounded, and only http, https, ftp and ftps spoken, also after a redirect.
// A refused setting gives one verbose text prefixed with `handle_name` ("curl" or "curl_").
void ApplyTransferSafety(CURL* curl, const Options* options, const char* handle_name);

// Once per process, before any handle is made.
void EnsureCurlGlobalInit();

}  // namespace surge
