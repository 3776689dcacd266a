// The feedback-group loader: asks the back end's feedback settings ("/pcqzpopen/dezod_recall"
// on the host ProductEndpointUrl picks) for the current feedback chat group and hands it to the
// window, which shows its number on the installing card and passes it to the boxes.
//
// The request never fails towards the caller: any failure leaves the built-in group (or, when
// the reply broke off after the number, the new number with the link as it was) and is logged.
// The reply is outside input: only an http(s) join link replaces the built-in one (a refused
// link is logged by its length, never its text), and an unreadable number leaves the old one.
//
// The request is bounded by the back end's request deadline (transfer_limits.h), and `stop`
// ends it within about a second, so the window's owner can join the loader when it closes.
//
// Threads: FetchFeedbackGroupProc is a thread body; it touches only what it is handed (the
// window's thread-safe handle and the stop flag, both outliving it) and the log.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "platform/ui/window.h"
#include "src/wrapper/feedback_group_info.h"

namespace mirolan {

// The scene the installer always asks with.
inline constexpr char kFeedbackScene[] = "installer";
// The kit notification that carries the loaded group (a FeedbackGroupInfo) to "feedback_label".
inline constexpr char kFeedbackGroupLoaded[] = "zr_config_loaded";

// The request body: compact JSON with sorted keys, a fresh request id each call.
std::string MakeFeedbackCfgRequest(std::string_view scene, int error_code);

// Reads "queue"[0] / "items"[0] / "fieldS" / "content" (JSON text: an array whose first object
// holds "zr_number" and "zr_group_link") into `group`: the number first, then the link. False
// at the first JSON error, with the library's text in `error`; what was read before it stays.
bool ReadFeedbackCfgReply(const std::string& body, FeedbackGroupInfo& group, std::string& error);

// POSTs the request for `error_code` and returns the group; the built-in one on any failure.
FeedbackGroupInfo FetchZRGroupCfg(int error_code, const std::atomic<bool>* stop = nullptr);

// Thread body: fetches the group and posts it to the window as kFeedbackGroupLoaded from
// "feedback_label" (dropped when the window has closed).
void FetchFeedbackGroupProc(ui::WindowRef window, int error_code, const std::atomic<bool>* stop);

}  // namespace mirolan
