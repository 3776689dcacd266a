// The back end's request log: one JSON object per line for every request, written and flushed
// as the request ends, so tests and people can see exactly what the installer sent:
//   {"seq":1,"method":"POST","path":"/v3/dezod_client_update","query":{...},
//    "headers":[["Content-Length","12"],...],"body_size":12,"body":"...",
//    "parts":[{"name":"file","filename":"data","content_type":"...","size":3,"md5":"...",
//              "content":"..."}],"status":200,"response_size":42}
// "body" is there for bodies up to 64 KiB; a part's "content" for parts up to 4 KiB. Invalid
// UTF-8 is replaced. "seq" numbers the lines in the order they were written; requests served
// at the same time on different server threads may be written in either order. A header sent with an empty value does not appear: the server library
// drops it while parsing. Thread safety: Write may be called from any server thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <httplib.h>

namespace backend {

class RequestLog {
 public:
  // Appends to `file`; false from is_open() when it cannot be opened.
  explicit RequestLog(const std::filesystem::path& file);
  bool is_open() const { return out_.is_open(); }

  void Write(const httplib::Request& request, const httplib::Response& response);

 private:
  std::mutex mutex_;
  std::ofstream out_;  // guarded by mutex_
  uint64_t seq_ = 0;   // guarded by mutex_
};

}  // namespace backend
