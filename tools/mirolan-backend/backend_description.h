// The JSON description that sets every reply of the back end, read from "<root>/backend.json"
// (missing file: all defaults). Shape:
//
//   {
//     "components": [ {"name": "MirolanStore", "type": 1, "version": "1.0.0.1",
//                      "file": "MirolanStore.7z"} ],
//     "replies": {
//       "/v3/dezod_client_update": { "status": 200, "body": {...} },
//       "/pcqzpopen/dezod_recall": [ {"status": 500}, {"status": 200, "body": "text"} ]
//     },
//     "redirects": { "/old/store.7z": {"to": "/files/MirolanStore.7z", "status": 302} },
//     "file_rate": 1048576,
//     "file_rates": { "MirolanStore.7z": 65536 },
//     "report": [ {"mode": "fail"}, {"mode": "ok"} ],
//     "feedback_group": { "zr_number": 604871235, "zr_group_link": "https://..." }
//   }
//
// A reply: "status" (default 200), "body" (a JSON value sent as compact JSON, or a string sent
// as it is), "content_type" (default "application/json" for JSON, "text/plain" for a string),
// "headers" (an object of extra response headers), "delay_ms" (wait before answering, at most
// 60000). A list of replies is used in turn, one per request, the last one repeating.
// Reply bodies may name things that exist only at run time (reply_template.h).
//
// "file_rates" serves the named files (relative to the files folder) at most that many bytes per
// second on each connection, "file_rate" every other file; 0 or absent is no limit. A slow file
// lets a test (or a person) reach a download while it runs.
//
// "report" sets how the reporting receiver answers, one entry per connection in turn, the last
// one repeating (a single object is a list of one; default: "ok"). Modes: "ok" (result 0),
// "fail" (result -1), "silent" (reads the frame, closes without a reply), "hang" (reads the
// frame, never answers nor closes while the back end runs), "close" (closes at once, reading
// nothing), "slow" (waits "delay_ms", at most 60000, then answers 0 a few bytes at a time),
// "flood" (answers with bytes without end until the peer goes or the back end stops).
//
// Routes without a reply get defaults: the component-info reply lists "components" with their
// size, MD5 and URL taken from "<root>/files/<file>"; the downloader policy says no update; the
// feedback settings carry "feedback_group" (any JSON value, as the first element of the reply's
// content array; members left out are left out of the reply) or a built-in group; the upload
// answers {"code":0}. Pictures for the installer's carousel are plain files under files/.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace backend {

struct Reply {
  int status = 200;
  nlohmann::json body;  // null: empty body
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  int delay_ms = 0;
};

struct Redirect {
  std::string to;
  int status = 302;
};

struct ReportFault {
  enum class Mode { kOk, kFail, kSilent, kHang, kClose, kSlow, kFlood };
  Mode mode = Mode::kOk;
  int delay_ms = 0;
};
const char* ReportModeName(ReportFault::Mode mode);

struct ComponentFile {
  std::string name;
  int type = 1;
  std::string version;
  std::string file;  // relative to the files folder
};

struct Description {
  std::vector<ComponentFile> components;
  std::map<std::string, std::vector<Reply>> replies;  // by path
  std::map<std::string, Redirect> redirects;          // by path
  uint64_t file_rate = 0;                             // bytes per second per connection; 0: none
  std::map<std::string, uint64_t> file_rates;         // by file, relative to the files folder
  nlohmann::json feedback_group;                      // null: the built-in group

  // The rate for `relative`: its own, else file_rate.
  uint64_t RateOf(const std::string& relative) const;
  std::vector<ReportFault> report;                    // empty: always "ok"
};

// Parses a description; nothing, with `error` set, when it is not valid.
std::optional<Description> ParseDescription(const nlohmann::json& json, std::string& error);

// Reads "<root>/backend.json"; an absent file gives an empty description, anything but a regular
// file there (a folder, a FIFO) is refused with the reason in `error`.
std::optional<Description> LoadDescription(const std::filesystem::path& root, std::string& error);

}  // namespace backend
