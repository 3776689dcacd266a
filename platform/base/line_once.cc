/*
 * Keeps every line written in a set under a mutex and prints only lines that are not yet in the
 * set.
 */
#include "platform/base/line_once.h"

#include <cstdio>
#include <mutex>
#include <set>

namespace platform {

void WriteLineOnce(const std::string& line) {
  static std::mutex mutex;
  // The set is never freed, so calls made during exit still find it.
  static std::set<std::string>* written = new std::set<std::string>;  // guarded by mutex
  std::lock_guard lock(mutex);
  if (written->insert(line).second) std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace platform
