/*
 * Checks feedback links before opening them, and builds, uploads and copies the diagnosis package.
 * g_feedback_run holds the pointer SetFeedbackRunState hands over, and DoFeedback reads it only
 * when it builds the summary.
 */
#include "src/tool/feedback.h"

#include <atomic>

#include "common/feedback/diagnosis.h"
#include "common/log/logger.h"
#include "common/sysinfo/machine_guid.h"
#include "common/utils/text.h"
#include "src/tool/start_unwaited.h"

namespace mirolan {
namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::atomic<const RunState*> g_feedback_run{nullptr};

}  // namespace

void SetFeedbackRunState(const RunState* run) { g_feedback_run.store(run); }

std::string FeedbackSummary(const RunState* run) {
  // Without a run, the summary shows ui state 0 and a default error record.
  if (run == nullptr) return DiagnosisSummary(0, ErrorRecord{});
  return DiagnosisSummary(run->ui_state_.load(), run->error_record());
}

bool IsWebLink(std::string_view link) {
  for (unsigned char c : link) {
    // Rejects a space, any control byte or DEL anywhere in the link; bytes of 0x80 and above pass.
    if (c <= 0x20 || c == 0x7f) return false;
  }
  size_t rest = 0;
  if (StartsWithNoCase(link, "https://")) {
    rest = 8;
  } else if (StartsWithNoCase(link, "http://")) {
    rest = 7;
  } else {
    return false;
  }
  // A host must follow.
  return rest < link.size() && link[rest] != '/' && link[rest] != '?' && link[rest] != '#';
}

void DoFeedback(const std::string& link, bool with_diagnosis) {
  if (IsWebLink(link)) {
    StartUnwaited("the feedback link's opener", utils::Utf8ToWide(link), L"");
  } else {
    // Not echoed: the text is outside input and could forge log lines.
    Logger::Instance().Log("feedback link refused, not a web link ({} bytes)", link.size());
  }
  // The diagnosis still runs when the link was refused.
  if (!with_diagnosis) return;
  // One moment names both the upload's key and the local archive.
  const int64_t stamp = DiagnosisTimeStamp();
  const std::string key = DiagnosisRemoteKey(TodayString(), GetMachineGuid(), stamp);
  const std::wstring archive = DiagnosisArchivePath(stamp);
  CollectDiagnosis(archive, {});
  Upload(key, archive);
  // The run pointer is read now, so a run handed over after DoFeedback started is still used.
  CopyToClipboard(key, FeedbackSummary(g_feedback_run.load()));
}

}  // namespace mirolan
