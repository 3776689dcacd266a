// The back end's request log: one JSON object per line for every request, written and flushed
// as the request ends, so tests and people can see exactly what the installer sent:
//   {"seq":1,"method":"POST","path":"/v3/dezod_client_update","query":{...},
//    "headers":[["Content-Length","12"],...],"body_size":12,"body":"...",
//    "parts":[{"name":"file","filename":"data","content_type":"...","size":3,"md5":"...",
//              "content":"..."}],"status":200,"response_size":42}
// "body" is there for bodies up to 64 KiB; a part's "content" for parts up to 4 KiB. Invalid
// UTF-8 is replaced. "seq" numbers the requests in the order their lines were written; requests
// served at the same time on different server threads may be written in either order. A line is
// in the file whole or not at all (line_log.h): on a full disk the request's line is lost, which
// leaves a gap in "seq", and the loss is said on the standard error. A header sent with an empty
// value does not appear: the server library drops it while parsing. Thread safety: Write may be
// called from any server thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>

#include <httplib.h>

#include "tools/mirolan-backend/line_log.h"

namespace backend {

class RequestLog {
 public:
  RequestLog() = default;
  // Appends to `file`, made when missing (`made` says whether this call made it). 0, or the
  // errno.
  int Open(const std::filesystem::path& file, bool* made = nullptr) {
    return lines_.Open(file, made);
  }

  void Write(const httplib::Request& request, const httplib::Response& response);

 private:
  std::mutex mutex_;  // numbers and writes one line at a time
  uint64_t seq_ = 0;  // guarded by mutex_
  LineLog lines_{"the request log"};
};

}  // namespace backend
