#include <string>

#include "common/log/logger.h"
#include "common/utils/text.h"

namespace {

// Printable ASCII or white space in the "C" locale: such a line is stored as it came.
bool IsPlainText(const std::string& text) {
  for (const unsigned char c : text) {
    const bool printable = c >= 0x20 && c <= 0x7E;
    const bool space = c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    if (!printable && !space) return false;
  }
  return true;
}

}  // namespace

void LogRawLine(const std::string& text) {
  if (IsPlainText(text)) {
    Logger::Instance().Write(text);
    return;
  }
  Logger::Instance().Write(utils::WideToAnsi(utils::Utf8ToWide(text)));
}
