/*
 * Builds the option log for downloader easy handles, which passes refused-option messages to the
 * verbose output only when a verbose functor is set, and applies the settings every downloader
 * request shares: TLS checks, an optional extra CA file, bounded redirects, allowed protocols and
 * socket-limit notes. Request headers go into a list the caller owns and are attached only when
 * the options carry some.
 */
#include "surge/curl_util.h"

#include <cstdlib>

#include "common/curl/socket_limits.h"
#include "surge/verbose.h"

namespace surge {

curl::OptionLog VerboseOptionLog(const Options* options, const char* handle_name) {
  curl::OptionLog log;
  log.handle_name = handle_name;
  if (options != nullptr && options->verbose_functor) {
    // The sink holds the options pointer, so the options must outlive every handle that logs
    // through it.
    log.sink = [options](const std::string& text) { OutputVerbose(options, "%s", text.c_str()); };
  }
  return log;
}

void ApplyTransferSafety(CURL* curl, const curl::OptionLog& log) {
  curl::SetOpt(curl, CURLOPT_SSL_VERIFYPEER, 1L, log, "CURLOPT_SSL_VERIFYPEER, 1L");
  curl::SetOpt(curl, CURLOPT_SSL_VERIFYHOST, 2L, log, "CURLOPT_SSL_VERIFYHOST, 2L");
  const char* ca_bundle = std::getenv("MIROLAN_CA_BUNDLE");
  // An unset or empty variable leaves libcurl's own CA settings untouched.
  if (ca_bundle != nullptr && *ca_bundle != '\0') {
    // The extra file replaces libcurl's bundle; the system store stays trusted through its
    // hashed folder.
    curl::SetOpt(curl, CURLOPT_CAINFO, ca_bundle, log, "CURLOPT_CAINFO, ca_bundle");
    curl::SetOpt(curl, CURLOPT_CAPATH, "/etc/ssl/certs", log, "CURLOPT_CAPATH, \"/etc/ssl/certs\"");
  }
  // The logged text says 10L, which matches only while kMaxRedirects is 10.
  curl::SetOpt(curl, CURLOPT_MAXREDIRS, kMaxRedirects, log, "CURLOPT_MAXREDIRS, 10L");
  curl::SetOpt(curl, CURLOPT_PROTOCOLS_STR, "http,https,ftp,ftps", log,
               "CURLOPT_PROTOCOLS_STR, \"http,https,ftp,ftps\"");
  curl::SetOpt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp,ftps", log,
               "CURLOPT_REDIR_PROTOCOLS_STR, \"http,https,ftp,ftps\"");
  curl::NoteSocketLimits(curl, log);
}

void SetRequestHeaders(CURL* curl, curl::Slist& list, const Options* options,
                       const curl::OptionLog& log, const char* option_text) {
  // With null options or no headers, `list` stays empty and CURLOPT_HTTPHEADER is never set.
  if (options == nullptr || options->http_headers.empty()) return;
  if (!curl::BuildHeaderList(list, options->http_headers)) {
    OutputVerbose(options, "Some request headers were left out (a line break in a name or "
                           "value, or no memory).\n");
  }
  // The list is attached even after a partial build, so the headers that were kept are still sent.
  curl::SetOpt(curl, CURLOPT_HTTPHEADER, list.get(), log, option_text);
}

}  // namespace surge
