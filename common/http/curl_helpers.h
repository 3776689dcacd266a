// The installer's one-shot HTTP requests over libcurl: POST of a request body, GET into a file,
// and a multipart file upload. Free functions, no state between calls, any thread; each call
// blocks until its transfer ends and never throws for a failed transfer (see HttpResult).
//
// Every transfer verifies TLS peers and host names (system CAs plus MIROLAN_CA_BUNDLE), takes
// only http and https, and gives up on a connect that does not complete, a transfer that stalls
// or drips, and a request that outlasts its deadline (transfer_limits.h). The proxy comes from
// the environment, as libcurl reads it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "common/http/http_result.h"
#include "common/http/transfer_limits.h"

namespace http {

// The business id the back end's access layer knows the installer by.
inline constexpr char kBusinessId[] = "pc_qzp";

// What a caller that may have to give up early hands a transfer: `stop`, when given, ends it
// with CURLE_ABORTED_BY_CALLBACK soon (within about a second) after it becomes true; `max_bytes`,
// when given, ends a download whose body passes it with CURLE_FILESIZE_EXCEEDED.
struct TransferControl {
  const std::atomic<bool>* stop = nullptr;
  std::optional<uint64_t> max_bytes;
};

// Ties a libcurl transfer of the caller's own to a TransferControl, as the helpers here do:
// Apply before the transfer, and pass its code through Code afterwards. Must outlive the
// transfer; `control` must outlive it too.
class ControlledTransfer {
 public:
  explicit ControlledTransfer(const TransferControl& control) : control_(control) {}
  ControlledTransfer(const ControlledTransfer&) = delete;
  ControlledTransfer& operator=(const ControlledTransfer&) = delete;

  void Apply(CURL* curl);
  // The transfer's code, CURLE_FILESIZE_EXCEEDED for a body cut at max_bytes.
  CURLcode Code(CURLcode code) const;

 private:
  static int Check(void* data, curl_off_t, curl_off_t received, curl_off_t, curl_off_t);

  const TransferControl& control_;
  bool too_large_ = false;  // set by the check on the transfer's thread
};

// POSTs `body` (UTF-8 bytes) to `url` with exactly three request headers of our own: no
// Content-Type, "Content-Length: <n>" and "Vod-Access-Businessid: pc_qzp". Redirects are not
// followed. Returns the response body as received, the status (0 when none arrived) and the
// libcurl code.
HttpResult CurlPost(const std::string& url, const std::string& body,
                    const TransferControl& control = {});

// CurlPost with the request headers of the caller's choice: `headers` are the lines
// ("Name: value") in order; a line "Name: " with no value removes a header libcurl would add.
HttpResult CurlPostWithHeaders(const std::string& url, const std::string& body,
                               const std::vector<std::string>& headers,
                               const TransferControl& control = {});

// GETs `url` into the file at `path`, following at most kMaxDownloadRedirects redirects on http
// and https. The file is replaced only by a complete 2xx response; otherwise it is left as it
// was. When the temporary file beside it cannot be created: http_code 0, error_code = errno,
// no transfer. The result's body stays empty.
HttpResult CurlDownload(const std::string& url, const std::filesystem::path& path,
                        const TransferControl& control = {});

// POSTs a multipart form to `url`: the field "cache-control:" with "no-cache", the field
// "content-type:" with "multipart/form-data" (form fields, not request headers), and the part
// "file" holding the file at `path` under the file name "data", streamed from disk. The
// response body is dropped. When the file cannot be opened: http_code 0, error_code = errno.
HttpResult CurlUploadFile(const std::string& url, const std::filesystem::path& path);

// libcurl write callback: appends size x count bytes to the std::string at `target` and returns
// size x count; returns 0 (which fails the transfer) when the string would pass
// kMaxTextBodyBytes.
size_t AppendToString(char* data, size_t size, size_t count, void* target);

}  // namespace http
