// CopyToClipboard: the key and summary for the user to paste to support.
#include <algorithm>
#include <cstdio>

#include "common/env/product_env.h"
#include "common/feedback/diagnosis.h"
#include "common/log/logger.h"
#include "common/utils/clipboard_exception.h"
#include "platform/base/win32_error.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/ui.h"

void CopyToClipboard(const std::string& key, const std::string& summary) {
  const std::string text = DiagnosisClipboardText(key, ProductEnv::Instance().ChannelId(), summary);
  if (!ui::IsDisplayOpen()) {
    // No desktop to paste on: the person at the terminal, and the log, still get the key.
    std::string line = text;
    std::replace(line.begin(), line.end(), '\n', ' ');
    Logger::Instance().Log("diagnosis summary: {}", line);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return;
  }
  try {
    if (!ui::SetClipboardText(text)) {
      throw utils::ClipboardException("SetClipboardData fail", platform::ERROR_ACCESS_DENIED);
    }
  } catch (const utils::ClipboardException&) {
    // Silent: the join page is open already and the user gets no message.
  }
}
