// The back end on loopback: the installer's services (component info, downloader policy,
// feedback settings, diagnosis upload), archives from "<root>/files" under "/files/", the
// description's redirects, and "/redirect/<n>/<path>" (n hops, then "/<path>") for redirect
// chains. Replies come from the description (backend_description.h); uploads are stored under
// "<root>/uploads/<remote_path>" (at most max_upload_bytes), each whole or not at all: an
// upload that cannot be stored (a full disk, a folder in its place) is answered 500 with the
// cause and leaves no file, and an earlier upload of the same key keeps its bytes. Every
// request goes to the request log. The business header is logged, never required.
//
// Threads: Run blocks the calling thread and serves on the server's own worker threads; Stop
// may be called from any thread.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <httplib.h>

#include "tools/mirolan-backend/backend_description.h"
#include "tools/mirolan-backend/growing_pool.h"
#include "tools/mirolan-backend/request_log.h"

namespace backend {

inline constexpr char kComponentInfoPath[] = "/v3/dezod_client_update";
inline constexpr char kDownloaderPolicyPath[] = "/pc_qzp/dezod_get_downloader_policy";
inline constexpr char kFeedbackConfigPath[] = "/pcqzpopen/dezod_recall";
inline constexpr char kUploadPath[] = "/upload/callback_log";

struct ServerOptions {
  std::filesystem::path root;      // holds backend.json, files/ and uploads/
  int port = 0;                    // 0: any free port
  std::filesystem::path log_file;  // empty: <root>/requests.jsonl
  std::string tls_cert;            // PEM files; both set: HTTPS
  std::string tls_key;
  // An upload whose parts hold more bytes than this is refused (413) and not stored.
  uint64_t max_upload_bytes = uint64_t{256} << 20;
};

class BackendServer {
 public:
  BackendServer(ServerOptions options, Description description);
  ~BackendServer();
  BackendServer(const BackendServer&) = delete;
  BackendServer& operator=(const BackendServer&) = delete;

  // Binds to 127.0.0.1, listens and starts the worker threads; the port, or -1 with `error` set
  // (with the system's reason, e.g. "Address already in use": a port is never shared with
  // another listener; or threads that cannot start). Writes no file: a start that fails later
  // leaves the folder as it was.
  int Bind(std::string& error);
  // Once every port of the back end is bound: opens (appends to) the request log, made when
  // missing (then its path goes to `made`). False with `error` set. Run serves only after it.
  bool OpenLog(std::string& error, std::filesystem::path* made);
  // Serves until Stop.
  void Run();
  void Stop();
  // "http://127.0.0.1:<port>" (https with TLS); valid after Bind.
  std::string base_url() const { return base_url_; }

 private:
  void Route();
  void HandleGet(const httplib::Request& request, httplib::Response& response);
  void HandlePost(const httplib::Request& request, httplib::Response& response,
                  const httplib::ContentReader& reader);
  // The description's next reply for `path`, or nothing.
  std::optional<Reply> NextReply(const std::string& path);
  Reply DefaultReply(const std::string& path) const;
  void SendReply(const Reply& reply, httplib::Response& response) const;
  // 0 when stored; else the answer's status (400 a request that names no file or a bad key,
  // 500 the file could not be written) with `error` set.
  int StoreUpload(const httplib::Request& request, std::string& error);

  ServerOptions options_;
  Description description_;
  std::unique_ptr<httplib::Server> server_;
  std::unique_ptr<GrowingPool> workers_;  // started by Bind, handed to the server by Run
  std::unique_ptr<RequestLog> log_;
  std::string base_url_;
  std::mutex replies_mutex_;
  std::map<std::string, size_t> reply_counts_;  // guarded by replies_mutex_
};

}  // namespace backend
