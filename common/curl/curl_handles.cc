/*
 * Grows a libcurl header list held by an Slist owner, and rebuilds one from a map, dropping any
 * line that carries CR or LF.
 */
#include "common/curl/curl_handles.h"

namespace curl {

bool AppendHeader(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  // The list grows in place; the owner keeps its head.
  (void)list.release();
  list.reset(grown);
  return true;
}

bool BuildHeaderList(Slist& list, const std::map<std::string, std::string>& headers) {
  // The old list is freed first.
  list.reset();
  bool whole = true;
  for (const auto& [name, value] : headers) {
    const std::string line = name + ": " + value;
    if (line.find_first_of("\r\n") != std::string::npos || !AppendHeader(list, line)) {
      whole = false;
    }
  }
  return whole;
}

}  // namespace curl
