// Handing the user over to the store application: starting "MirolanStore.exe" (in the store
// application's version folder) with a "mirolan://" URL on its command line, or passing the URL
// to a store that already runs.
//
// The store's command line holds the switches "from" ("1002"), "pseudo-protocol" (the URL) and
// "silent" (always, with an empty value), in that order (utils::BuildCommandLine).
//
// The three Launch* commands put their texts into the URL as given: they take query values
// already percent-encoded. The encoding (utils::UrlEncode) happens once, in the config-level
// hand-overs below (NotifyMarketLaunch, DirectlyLaunchMarket, LaunchStoreInstallForApp), so a
// package name or a channel text can never add query keys of its own. A front end calls those,
// never a command with a text it encoded itself.
//
// Nothing here waits for the store or reports a failure to the caller: a store that cannot be
// started is only logged, with its cause (start_unwaited.h). What is read of the configuration comes from the caller; the texts are UTF-8. Any
// thread.
#pragma once

#include <string>
#include <vector>

#include "src/global_config/global_config.h"

namespace mirolan {

// "mirolan://client/windowActive?...": brings the store's window forward. Texts are query
// values already percent-encoded (see above).
void LaunchStoreWindowActive(unsigned channel_id, const std::string& report_info, bool silent);
// "mirolan://app/installAndNoticeDownloader?...": the store installs `pkgname` and reports its
// progress back (its "silent" query value is always 1).
void LaunchStoreInstallAndNotice(unsigned channel_id, const std::string& pkgname, int game_type,
                                 const std::string& apk_channel);
// "mirolan://app/callAppAutoAdaptiveEnv?...": the store opens `pkgname` with its adaptive
// environment.
void LaunchStoreAdaptiveEnv(unsigned channel_id, const std::string& pkgname, int game_type,
                            const std::string& extra_info, const std::string& report_info,
                            bool silent, bool app_pullup);

// The compact JSON text of the "extra_info" / "report_info" member of the install description
// `install_source` (GlobalConfig's install_source_); empty when there is no description, it is
// not a JSON object or lacks the member.
std::string GetExtraInfo(const std::string& install_source);
std::string GetReportInfo(const std::string& install_source);
// The string "apk_channel" inside "extra_info"; empty in every other case.
std::string GetApkChannel(const std::string& install_source);

// The adaptive-environment start for the app of the install description: silent for a silent
// pull-up or an app of install priority 1.
void NotifyMarketLaunch(const GlobalConfig& config);
// The window-active start, silent for a silent pull-up; nothing (one log line) for kNone.
void DirectlyLaunchMarket(const GlobalConfig& config);
// The install-and-notice start for the app of the install description (app_id_, app_type_
// and its apk channel): what the installer window does when the app installs first.
void LaunchStoreInstallForApp(const GlobalConfig& config);

// Opens a store URL as it is: sent as IPC message 10003 {"content": url} to a running
// "MirolanStore.exe" of this installation (utils::FindOwnProcessByName), else given to a newly
// started store as its only switch "pseudo-protocol". A running store that does not listen (the
// send finds no receiver) is given the URL the second way too, so the hand-over is not lost; the
// log says so.
void LaunchMarketByProtocol(const std::string& url);
void LaunchMarketByProtocols(const std::vector<std::string>& urls);

}  // namespace mirolan
