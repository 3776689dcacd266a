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
  list.reset();
  for (const auto& [name, value] : headers) {
    if (!AppendHeader(list, name + ": " + value)) return false;
  }
  return true;
}

}  // namespace curl
