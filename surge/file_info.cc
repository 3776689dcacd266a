#include "surge/file_info.h"

namespace surge {
namespace {

std::string Trim(const std::string& text) {
  size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  size_t e = text.find_last_not_of(" \t\r\n");
  return text.substr(b, e - b + 1);
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Digits only, no sign, at most 18 of them (fits a signed 64-bit value); -1 otherwise.
int64_t ParseSize(const std::string& text) {
  if (text.empty() || text.size() > 18) return -1;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

void FileInfo::takeHeaderLine(const char* data, size_t length) {
  std::string line = Trim(std::string(data, length));
  if (line.rfind("HTTP/", 0) == 0) {
    accept_ranges = true;
    content_size = -1;
    content_md5.clear();
    return;
  }
  size_t colon = line.find(':');
  if (colon == std::string::npos) return;
  std::string name = Lower(Trim(line.substr(0, colon)));
  std::string value = Trim(line.substr(colon + 1));
  if (name == "content-length") {
    content_size = ParseSize(value);
  } else if (name == "content-md5") {
    content_md5 = value;
  } else if (name == "accept-ranges") {
    if (Lower(value) == "none") accept_ranges = false;
  }
}

}  // namespace surge
