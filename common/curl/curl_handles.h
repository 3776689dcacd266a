// Owners of libcurl's handles, so that every path frees what it made: an easy handle, a multi
// handle, a header list and a multipart form. A handle is used by one thread at a time
// (libcurl's rule); the owners add no locking of their own.
#pragma once

#include <curl/curl.h>

#include <map>
#include <memory>
#include <string>

namespace curl {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

// A multi handle must outlive membership of its easy handles: remove them (or release their
// owners) before the Multi goes. A Mime must go after the easy handle that posts it.
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;

// Appends one line to a header list; false (the list unchanged) when libcurl could not
// allocate.
bool AppendHeader(Slist& list, const std::string& line);

// Replaces `list` with "name: value" lines in key order. A pair whose name or value holds a
// carriage return or a line feed is left out: it would reach the server as header lines of its
// own. False when one was left out or libcurl could not allocate a line (the other lines stay).
bool BuildHeaderList(Slist& list, const std::map<std::string, std::string>& headers);

}  // namespace curl
