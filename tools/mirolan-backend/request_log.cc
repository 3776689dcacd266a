/*
 * Each request is turned into one JSON object, built from the parsed request and its response
 * outside any lock. Only the numbering and the append are serialized by the mutex, so "seq"
 * follows the order in which lines reach the log. Headers the server adds itself are left out, and
 * large bodies and parts are shown by size only.
 */
#include "tools/mirolan-backend/request_log.h"

#include <nlohmann/json.hpp>

#include "common/utils/md5.h"

namespace backend {
namespace {

// A body longer than this gets "body_size" but no "body" key; for example, 70000 bytes log
// body_size 70000 and no text, while exactly 65536 bytes are still logged (the test is <=).
constexpr size_t kMaxLoggedBody = 64 * 1024;
// A part above this size still gets its size and MD5, so it can be checked without its bytes; only
// "content" is left out.
constexpr size_t kMaxLoggedPart = 4 * 1024;

}  // namespace

void RequestLog::Write(const httplib::Request& request, const httplib::Response& response) {
  nlohmann::json line;
  line["method"] = request.method;
  line["path"] = request.path;
  nlohmann::json query = nlohmann::json::object();
  for (const auto& [key, value] : request.params) query[key] = value;
  line["query"] = query;
  nlohmann::json headers = nlohmann::json::array();
  for (const auto& [name, value] : request.headers) {
    // Added by the server, not sent by the client.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    headers.push_back({name, value});
  }
  line["headers"] = headers;
  line["body_size"] = request.body.size();
  if (request.body.size() <= kMaxLoggedBody) line["body"] = request.body;
  if (!request.files.empty()) {
    nlohmann::json parts = nlohmann::json::array();
    for (const auto& [name, part] : request.files) {
      nlohmann::json item;
      item["name"] = part.name;
      item["filename"] = part.filename;
      item["content_type"] = part.content_type;
      item["size"] = part.content.size();
      item["md5"] = utils::Md5::ToHexLower(utils::Md5::Of(part.content.data(), part.content.size()));
      if (part.content.size() <= kMaxLoggedPart) item["content"] = part.content;
      parts.push_back(std::move(item));
    }
    line["parts"] = parts;
  }
  line["status"] = response.status;
  line["response_size"] = response.body.size();

  // The lock is taken only here, after the JSON is built, so concurrent requests wait only for the
  // numbering and the append.
  std::lock_guard<std::mutex> lock(mutex_);
  line["seq"] = ++seq_;
  // dump(-1) gives a single compact line; the replace handler swaps invalid UTF-8 instead of
  // throwing, so a binary body cannot abort the write; the newline ends the record.
  lines_.Append(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n');
}

}  // namespace backend
