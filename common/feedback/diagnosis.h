// The diagnosis package: the logs of the product, the store and the installer with a short
// machine summary ("diagnosis.log"), packed into one 7z archive in the installer's temporary
// folder, uploaded to the back end under a key that names the day, the machine and the moment,
// and announced on the clipboard with that key so that the user can paste it to support.
//
// What is collected (log_sources.h has the table): only regular files whose names pass the
// log-file test, each smaller than kMaxDiagnosisFileBytes, found without following a link:
// a link anywhere below a collected folder, or in a source's own place, is never entered or
// copied, so the package holds nothing from outside the product's folders.
//
// Nothing here reports to its caller or throws; failures are silent except the upload's log
// line. Threads: CollectDiagnosis, Upload, TodayString and IsVersionName may run on any thread;
// CopyToClipboard belongs to the main thread (the clipboard is the UI kit's).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/env/error_record.h"

// A file is collected only when it is smaller than this (50 MiB).
inline constexpr uint64_t kMaxDiagnosisFileBytes = 52428800;

// The moment of one feedback action: the system time in units of 100 ns since 1970-01-01.
int64_t DiagnosisTimeStamp();

// The local date of the current time, "%Y/%m/%d".
std::string TodayString();

// "mirolan/diagnosis/<date>/<machine id>/<stamp>.7z".
std::string DiagnosisRemoteKey(std::string_view date, std::string_view machine_id, int64_t stamp);

// ProductEnv::TempDir(0) + "MirolanDiagnosis-<stamp>.7z"; empty when the product has no
// temporary folder.
std::wstring DiagnosisArchivePath(int64_t stamp);

// "state-<ui state>-code-<error code>-d0-<d0>-d1-<d1>-d2-<d2>-d3-<d3>".
std::string DiagnosisSummary(int ui_state, const ErrorRecord& record);

// "Diagnosis Path: <key>\nChannel Id: <channel>\n<summary>".
std::string DiagnosisClipboardText(std::string_view key, int channel_id, std::string_view summary);

// Builds the archive at `archive` from a flat staging folder "MirolanDiagnosis" beside it:
// "diagnosis.log" first, then the log sources in their order under their prefixes (the first
// file of a name stays), then each of `extra_files` that is a regular file smaller than
// kMaxDiagnosisFileBytes under its own name. The archive library is 7za.dll of the installed
// store, else the one the installer wrote out; without it, or when it fails, no archive is
// made. The staging folder is removed afterwards.
void CollectDiagnosis(const std::wstring& archive, const std::vector<std::wstring>& extra_files);

// Uploads the archive (when one exists) to the back end's diagnosis endpoint with `key` as its
// "remote_path", then deletes it. A failed upload is logged as
// "upload diagnosis fail, error code [<transfer error>], http code [<status>]". A key that is
// not made of letters, digits, "-", ".", "_" and "/" only, in plain path segments, is refused
// (logged, nothing sent) so that it can go into the URL unescaped.
void Upload(const std::string& key, const std::wstring& archive);

// Puts DiagnosisClipboardText(key, ProductEnv::ChannelId(), summary) on the clipboard of the
// open display; a failure there is silent. Without an open display the text goes to the log
// and to the standard output instead.
void CopyToClipboard(const std::string& key, const std::string& summary);

// True when the whole of `name` matches \d+(\.\d+){3} ("1.2.3.4"). The expression is built once
// per process, safely against concurrent first use; false when it cannot be built.
bool IsVersionName(std::string_view name);
