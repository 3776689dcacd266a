// The names and texts of one feedback action: time stamp, date, remote key, archive path,
// summary and clipboard text, and the version-folder test.
#include <time.h>

#include <chrono>
#include <optional>
#include <regex>

#include <fmt/format.h>

#include "common/env/product_env.h"
#include "common/feedback/diagnosis.h"
#include "platform/base/wide.h"

// Counts 100-nanosecond ticks since 1970: the nanosecond count divided by 100, so one second after
// the epoch gives 10000000.
int64_t DiagnosisTimeStamp() {
  const auto since_1970 = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(since_1970).count() / 100;
}

std::string TodayString() {
  const time_t now = time(nullptr);
  struct tm local {};
  char text[32] = {};
  // A failed local-time conversion gives an empty date; in DiagnosisRemoteKey that leaves an empty
  // path segment, which Upload's plain-key test refuses.
  if (localtime_r(&now, &local) == nullptr) return "";
  // strftime returns the number of characters it wrote, so the string holds just the
  // year/month/day text and none of the buffer's trailing zeros.
  return std::string(text, strftime(text, sizeof text, "%Y/%m/%d", &local));
}

std::string DiagnosisRemoteKey(std::string_view date, std::string_view machine_id, int64_t stamp) {
  // The date keeps its slashes, so year, month and day become three path segments of the key.
  return fmt::format("mirolan/diagnosis/{}/{}/{}.7z", date, machine_id, stamp);
}

std::wstring DiagnosisArchivePath(int64_t stamp) {
  const std::wstring temp = ProductEnv::Instance().TempDir(0);
  // With no temporary folder the path is empty, and Upload returns at once on an empty archive
  // path.
  if (temp.empty()) return L"";
  return platform::WideFromPath(platform::PathFromWide(temp) /
                                fmt::format("{}-{}.7z", "MirolanDiagnosis", stamp));
}

std::string DiagnosisSummary(int ui_state, const ErrorRecord& record) {
  return fmt::format("state-{}-code-{}-d0-{}-d1-{}-d2-{}-d3-{}", ui_state, record.error_code,
                     record.detail_codes[0], record.detail_codes[1], record.detail_codes[2],
                     record.detail_codes[3]);
}

std::string DiagnosisClipboardText(std::string_view key, int channel_id, std::string_view summary) {
  return fmt::format("Diagnosis Path: {}\nChannel Id: {}\n{}", key, channel_id, summary);
}

bool IsVersionName(std::string_view name) {
  // Built by the first caller; concurrent first callers wait for it (a function-local static).
  static const std::optional<std::regex> expression = []() -> std::optional<std::regex> {
    try {
      return std::regex(R"(\d+(\.\d+){3})", std::regex::ECMAScript);
    } catch (const std::regex_error&) {
      return std::nullopt;
    }
  }();
  return expression && std::regex_match(name.begin(), name.end(), *expression);
}
