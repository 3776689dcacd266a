/*
 * Runs three one-shot libcurl requests on a fresh easy handle each: a POST with a text reply, a
 * download into a file and a multipart upload. Each applies the shared options and a deadline,
 * then its own options, then one blocking perform, then reads the status back. ControlledTransfer
 * ties a caller's stop flag and size cap to libcurl's progress callback and turns the cap's abort
 * into a file-size code. Global initialisation happens in a namespace-scope constant set before
 * main, which each helper names.
 */
#include "common/http/curl_helpers.h"

#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/curl/curl_handles.h"
#include "common/curl/global_init.h"
#include "common/curl/set_opt.h"
#include "common/http/curl_options.h"
#include "common/http/staged_file.h"

namespace http {
namespace {

// libcurl is initialised before main in every program that makes these requests.
const bool g_curl_initialised = (curl::CurlGlobalInit(), true);

// Returning the full count tells libcurl the bytes were taken; a smaller count would fail the
// transfer with a write error.
size_t DropBody(char*, size_t size, size_t count, void*) { return size * count; }

int32_t ResponseCode(CURL* curl) {
  long code = 0;
  // code starts at 0 and stays 0 when no status line arrived.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  return static_cast<int32_t>(code);
}

HttpResult TransferFailed(CURLcode code) {
  HttpResult result;
  result.error_code = static_cast<int32_t>(code);
  // Only the code is set: http_code stays 0 and the body stays empty.
  return result;
}

}  // namespace

int ControlledTransfer::Check(void* data, curl_off_t, curl_off_t received, curl_off_t,
                              curl_off_t) {
  // libcurl passes the download total, downloaded bytes, upload total and uploaded bytes; only the
  // downloaded count is used. A non-zero return aborts the transfer with
  // CURLE_ABORTED_BY_CALLBACK.
  auto* self = static_cast<ControlledTransfer*>(data);
  const TransferControl& control = self->control_;
  if (control.max_bytes && received > 0 && static_cast<uint64_t>(received) > *control.max_bytes) {
    // The flag is set before aborting so Code can tell a size abort from a stop: with max_bytes
    // 1000, a count of 1001 sets it.
    self->too_large_ = true;
    return 1;
  }
  return control.stop != nullptr && control.stop->load() ? 1 : 0;
}

// libcurl calls the check at least once a second, also while it resolves or connects.
void ControlledTransfer::Apply(CURL* curl) {
  if (control_.max_bytes) {
    // libcurl refuses up front a body whose announced size passes the cap; the callback covers
    // bodies with no announced size.
    curl::SetOpt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*control_.max_bytes));
  }
  // With neither a stop flag nor a cap, the progress callback is not installed at all.
  if (control_.stop == nullptr && !control_.max_bytes) return;
  curl::SetOpt(curl, CURLOPT_NOPROGRESS, 0L);
  curl::SetOpt(curl, CURLOPT_XFERINFOFUNCTION, &ControlledTransfer::Check);
  curl::SetOpt(curl, CURLOPT_XFERINFODATA, this);
}

CURLcode ControlledTransfer::Code(CURLcode code) const {
  return code == CURLE_ABORTED_BY_CALLBACK && too_large_ ? CURLE_FILESIZE_EXCEEDED : code;
}

size_t AppendToString(char* data, size_t size, size_t count, void* target) {
  // Guards size * count against wrapping before it is computed.
  if (count != 0 && size > std::numeric_limits<size_t>::max() / count) return 0;
  const size_t bytes = size * count;
  auto* text = static_cast<std::string*>(target);
  // The limit test is written as a subtraction, which cannot wrap once bytes is known to be within
  // the limit; returning 0 makes libcurl fail with a write error.
  if (bytes > kMaxTextBodyBytes || text->size() > kMaxTextBodyBytes - bytes) return 0;
  text->append(data, bytes);
  return bytes;
}

HttpResult CurlPost(const std::string& url, const std::string& body,
                    const TransferControl& control) {
  // An empty value removes the header altogether, libcurl's form type included.
  return CurlPostWithHeaders(url, body,
                             {"Content-Type: ", fmt::format("Content-Length: {}", body.size()),
                              fmt::format("Vod-Access-Businessid: {}", kBusinessId)},
                             control);
}

HttpResult CurlPostWithHeaders(const std::string& url, const std::string& body,
                               const std::vector<std::string>& header_lines,
                               const TransferControl& control) {
  (void)g_curl_initialised;
  curl::Easy curl(curl_easy_init());
  if (!curl) return TransferFailed(CURLE_FAILED_INIT);
  curl::Slist headers;
  for (const std::string& line : header_lines) {
    // A header line that cannot be appended fails the call as out of memory before any transfer.
    if (!curl::AppendHeader(headers, line)) return TransferFailed(CURLE_OUT_OF_MEMORY);
  }
  HttpResult result;
  ControlledTransfer controlled(control);
  ApplyCommonCurlOptions(curl.get());
  controlled.Apply(curl.get());
  ApplyDeadline(curl.get(), GetTransferLimits().request_deadline_seconds);
  curl::SetOpt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  // Response bytes go through AppendToString into result.body, capped at kMaxTextBodyBytes.
  curl::SetOpt(curl.get(), CURLOPT_WRITEDATA, &result.body);
  curl::SetOpt(curl.get(), CURLOPT_WRITEFUNCTION, &AppendToString);
  curl::SetOpt(curl.get(), CURLOPT_POST, 1L);
  curl::SetOpt(curl.get(), CURLOPT_URL, url.c_str());
  // libcurl keeps this pointer without copying it, so body must live until perform returns. The
  // explicit size also sends a body that is empty or holds zero bytes in full.
  curl::SetOpt(curl.get(), CURLOPT_POSTFIELDS, body.data());
  curl::SetOpt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // Code turns a size-cap abort into CURLE_FILESIZE_EXCEEDED.
  result.error_code = static_cast<int32_t>(controlled.Code(curl_easy_perform(curl.get())));
  result.http_code = ResponseCode(curl.get());
  return result;
}

HttpResult CurlDownload(const std::string& url, const std::filesystem::path& path,
                        const TransferControl& control) {
  (void)g_curl_initialised;
  HttpResult result;
  StagedFile staged(path);
  if (!staged.Open()) {
    // If the temporary file could not be created, the result is errno and http_code 0, and no
    // handle is made.
    result.error_code = errno;
    return result;
  }
  curl::Easy curl(curl_easy_init());
  if (!curl) return TransferFailed(CURLE_FAILED_INIT);
  ControlledTransfer controlled(control);
  ApplyCommonCurlOptions(curl.get());
  controlled.Apply(curl.get());
  ApplyDeadline(curl.get(), GetTransferLimits().file_deadline_seconds);
  FollowRedirects(curl.get(), kMaxDownloadRedirects);
  curl::SetOpt(curl.get(), CURLOPT_URL, url.c_str());
  // No write function is set, so libcurl's default writer puts the body into the staged file.
  curl::SetOpt(curl.get(), CURLOPT_WRITEDATA, staged.file());
  const CURLcode code = controlled.Code(curl_easy_perform(curl.get()));
  result.error_code = static_cast<int32_t>(code);
  result.http_code = ResponseCode(curl.get());
  // Only a completed transfer with a 2xx status commits; a 404, for example, leaves the target
  // untouched.
  if (code == CURLE_OK && result.http_code >= 200 && result.http_code < 300) {
    if (!staged.Commit()) result.error_code = static_cast<int32_t>(CURLE_WRITE_ERROR);
  }
  return result;
}

HttpResult CurlUploadFile(const std::string& url, const std::filesystem::path& path) {
  (void)g_curl_initialised;
  HttpResult result;
  {
    // Checked up front so a missing file is told like CurlDownload's, not as a transfer error.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      // A path that opens but is not a regular file, such as a directory, is reported as EISDIR.
      // The descriptor is closed before libcurl reopens the file by name.
      result.error_code = fd < 0 ? errno : EISDIR;
      if (fd >= 0) ::close(fd);
      return result;
    }
    ::close(fd);
  }
  curl::Easy curl(curl_easy_init());
  if (!curl) return TransferFailed(CURLE_FAILED_INIT);
  curl::Mime form(curl_mime_init(curl.get()));
  if (!form) return TransferFailed(CURLE_OUT_OF_MEMORY);
  curl_mimepart* part = curl_mime_addpart(form.get());
  curl_mime_name(part, "cache-control:");
  curl_mime_data(part, "no-cache", CURL_ZERO_TERMINATED);
  part = curl_mime_addpart(form.get());
  curl_mime_name(part, "content-type:");
  curl_mime_data(part, "multipart/form-data", CURL_ZERO_TERMINATED);
  part = curl_mime_addpart(form.get());
  curl_mime_name(part, "file");
  const CURLcode file_code = curl_mime_filedata(part, path.c_str());
  // A file the form cannot take fails the call before any transfer.
  if (file_code != CURLE_OK) return TransferFailed(file_code);
  curl_mime_filename(part, "data");
  ApplyCommonCurlOptions(curl.get());
  ApplyDeadline(curl.get(), GetTransferLimits().file_deadline_seconds);
  curl::SetOpt(curl.get(), CURLOPT_URL, url.c_str());
  curl::SetOpt(curl.get(), CURLOPT_MIMEPOST, form.get());
  // Without this write function, libcurl's default would print the response to standard output.
  curl::SetOpt(curl.get(), CURLOPT_WRITEFUNCTION, &DropBody);
  // There is no ControlledTransfer and no redirect setting here, so the upload cannot be stopped
  // early by the caller.
  result.error_code = static_cast<int32_t>(curl_easy_perform(curl.get()));
  result.http_code = ResponseCode(curl.get());
  curl.reset();  // the handle goes before the form it points to
  return result;
}

}  // namespace http
