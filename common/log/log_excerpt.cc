/*
 * Shortens an outside text for a log line: a UTF-8-safe prefix of at most 4096 bytes, followed by
 * the full size.
 */
#include "common/log/log_excerpt.h"

#include <fmt/core.h>

#include "platform/base/wide.h"

std::string LogExcerpt(std::string_view text) {
  if (text.size() <= kMaxLoggedTextBytes) return std::string(text);
  return fmt::format("{} ... ({} bytes in all)", platform::Utf8Prefix(text, kMaxLoggedTextBytes),
                     text.size());
}
