#include "src/toast/toast.h"

#include <libnotify/notify.h>

#include <mutex>

#include "common/log/logger.h"
#include "common/utils/text.h"

namespace mirolan {
namespace {

// libnotify's own set-up only keeps the name; asking the service who it is proves that one
// answers, which is what the set-up has to find out before any toast is tried.
bool InitializeToasts() {
  if (!notify_init(kToastAppName)) return false;
  char* name = nullptr;
  const bool answered = notify_get_server_info(&name, nullptr, nullptr, nullptr);
  g_free(name);
  return answered;
}

bool ToastsInitialized() {
  static std::once_flag once;
  static bool initialized = false;
  std::call_once(once, [] { initialized = InitializeToasts(); });
  return initialized;
}

}  // namespace

void ShowToast(const std::wstring& title, const std::wstring& text) {
  if (!ToastsInitialized()) {
    Logger::Instance().Log("WinToast::initialize fail");
    return;
  }
  const std::string summary = utils::WideToUtf8(title);
  const std::string body = utils::WideToUtf8(text);
  NotifyNotification* toast = notify_notification_new(summary.c_str(), body.c_str(), nullptr);
  notify_notification_set_app_name(toast, kToastAppName);
  notify_notification_set_timeout(toast, kToastTimeoutMs);
  GError* error = nullptr;
  if (!notify_notification_show(toast, &error)) Logger::Instance().Log("showToast fail");
  if (error) g_error_free(error);
  g_object_unref(toast);
}

}  // namespace mirolan
