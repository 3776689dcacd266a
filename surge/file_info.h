// What the file-information request learnt about the download, and the parsing of its response
// headers. Each response of the request (a redirect's included) starts the record afresh, so
// only the final response sizes the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace surge {

struct FileInfo {
  bool accept_ranges = true;
  int64_t content_size = -1;
  std::string content_md5;
  std::string redirect_url;  // the effective URL after redirects

  // Takes one raw header line as libcurl delivers it (with its line end). A status line
  // ("HTTP/...") resets the record; "Content-Length" must be a plain decimal number (anything
  // else leaves the size unknown, -1); "Accept-Ranges: none" (any case) clears accept_ranges.
  void takeHeaderLine(const char* data, size_t length);
};

}  // namespace surge
