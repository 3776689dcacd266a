/*
 * Parses response header lines one at a time into a FileInfo. A status line opens a new response,
 * and only the length, MD5 and range-support headers are kept; all other headers are ignored.
 */
#include "surge/file_info.h"

#include "platform/base/ascii.h"

namespace surge {
namespace {

// Digits only, no sign, at most 18 of them (fits a signed 64-bit value); -1 otherwise.
int64_t ParseSize(const std::string& text) {
  if (text.empty() || text.size() > 18) return -1;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    // Example: "1048576" builds up digit by digit to 1048576, while a sign or any other non-digit
    // returns -1 at once.
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

void FileInfo::takeHeaderLine(const char* data, size_t length) {
  const std::string line(platform::Trim(std::string_view(data, length)));
  if (line.rfind("HTTP/", 0) == 0) {
    accept_ranges = true;
    content_size = -1;
    content_md5.clear();
    return;
  }
  size_t colon = line.find(':');
  // Lines without a colon, such as the blank line that ends the headers, change nothing.
  if (colon == std::string::npos) return;
  const std::string_view rest(line);
  const std::string name = platform::AsciiLower(platform::Trim(rest.substr(0, colon)));
  const std::string value(platform::Trim(rest.substr(colon + 1)));
  if (name == "content-length") {
    content_size = ParseSize(value);
  } else if (name == "content-md5") {
    content_md5 = value;
  } else if (name == "accept-ranges") {
    // Any other value, such as "bytes", leaves the flag as the last status line set it.
    if (platform::AsciiLower(value) == "none") accept_ranges = false;
  }
}

}  // namespace surge
