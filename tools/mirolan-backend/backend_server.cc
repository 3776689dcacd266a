#include "tools/mirolan-backend/backend_server.h"

#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/base/file_contents.h"
#include "tools/mirolan-backend/file_route.h"
#include "tools/mirolan-backend/reply_template.h"

namespace backend {
namespace {

// What a POST handler read, for the log line written after it on the same server thread
// (a handler that reads its own body leaves the request's body and files empty).
struct PostedContent {
  bool set = false;
  std::string body;
  std::vector<httplib::MultipartFormData> parts;  // in the order they arrived
  uint64_t part_bytes = 0;
  bool too_large = false;  // an upload past ServerOptions::max_upload_bytes
};
thread_local PostedContent t_posted;

// A downloader opens a connection per slice at once, each served on a thread of its own while
// it is kept alive: the threads must be able to outnumber them, or a connection waits unserved
// for another one's keep-alive to end.
constexpr size_t kMaxWorkerThreads = 64;
constexpr size_t kFirstWorkerThreads = 4;
constexpr size_t kRequestsPerConnection = 1000;

constexpr char kDefaultGroupNumber[] = "604871235";
constexpr char kDefaultGroupLink[] = "https://join.example.invalid/group?number=604871235";

}  // namespace

BackendServer::BackendServer(ServerOptions options, Description description)
    : options_(std::move(options)), description_(std::move(description)) {}

// Workers that Run never took over (a start that failed) are joined by their pool's end.
BackendServer::~BackendServer() { Stop(); }

int BackendServer::Bind(std::string& error) {
  const bool tls = !options_.tls_cert.empty() && !options_.tls_key.empty();
  if (tls) {
    server_ = std::make_unique<httplib::SSLServer>(options_.tls_cert.c_str(),
                                                   options_.tls_key.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_->is_valid()) {
    error = "cannot load the TLS certificate or key";
    return -1;
  }
  Route();
  // The workers are started here, so that a bound back end (its port file written) answers
  // at once; a pool that cannot start its first threads fails the start.
  try {
    workers_ = std::make_unique<GrowingPool>(kFirstWorkerThreads, kMaxWorkerThreads);
  } catch (const std::system_error& e) {
    error = std::string("cannot start the server's threads: ") + e.what();
    return -1;
  }
  server_->new_task_queue = [this]() -> httplib::TaskQueue* {
    if (workers_) return workers_.release();
    return new GrowingPool(kFirstWorkerThreads, kMaxWorkerThreads);
  };
  // A reply goes out as two writes, its head and then its body. With Nagle's rule the body
  // waits until the client acknowledges the head, and a client on a kept-alive connection
  // delays that acknowledgement (about 40 ms on Linux): every request after a connection's
  // first would wait that long. Accepted connections inherit the option from the listener.
  server_->set_tcp_nodelay(true);
  // The library closes a connection after its fifth request by default, so a downloader of
  // many small slices would connect again every fifth one.
  server_->set_keep_alive_max_count(kRequestsPerConnection);
  // The library's own options set SO_REUSEPORT, which lets a second back end listen on a port
  // that is taken and share its connections; SO_REUSEADDR alone still allows a quick restart
  // over connections in TIME_WAIT, but not a second listener.
  socket_t listener = INVALID_SOCKET;
  server_->set_socket_options([&listener](socket_t sock) {
    const int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    listener = sock;
  });
  int port = options_.port;
  errno = 0;
  if (port == 0) {
    port = server_->bind_to_any_port("127.0.0.1");
  } else if (!server_->bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  // The library listens with a backlog of 5: a burst of connections (a downloader's slices
  // starting together) overflows it, and the kernel drops the surplus handshakes, which the
  // clients repeat only after a second. Listening again on the bound socket raises it.
  if (port > 0 && listener != INVALID_SOCKET) ::listen(listener, SOMAXCONN);
  if (port <= 0) {
    const int bind_error = errno;
    error = "cannot listen on 127.0.0.1:" + std::to_string(options_.port);
    if (bind_error != 0) error += std::string(": ") + std::strerror(bind_error);
    return -1;
  }
  base_url_ = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
  return port;
}

bool BackendServer::OpenLog(std::string& error, std::filesystem::path* made) {
  const auto log_file = options_.log_file.empty() ? options_.root / "requests.jsonl"
                                                  : options_.log_file;
  log_ = std::make_unique<RequestLog>();
  bool made_now = false;
  if (const int failed = log_->Open(log_file, &made_now)) {
    error = "cannot open the request log " + log_file.string() + ": " + std::strerror(failed);
    log_.reset();
    return false;
  }
  if (made_now && made != nullptr) *made = log_file;
  return true;
}

void BackendServer::Run() {
  if (server_ && log_) server_->listen_after_bind();
}

void BackendServer::Stop() {
  if (server_) server_->stop();
}

void BackendServer::Route() {
  server_->set_logger([this](const httplib::Request& request, const httplib::Response& response) {
    if (t_posted.set) {
      httplib::Request logged = request;
      logged.body = std::move(t_posted.body);
      for (auto& part : t_posted.parts) logged.files.emplace(part.name, std::move(part));
      t_posted = PostedContent{};
      log_->Write(logged, response);
    } else {
      log_->Write(request, response);
    }
  });
  server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    HandleGet(request, response);
  });
  server_->Post(".*", [this](const httplib::Request& request, httplib::Response& response,
                             const httplib::ContentReader& reader) {
    HandlePost(request, response, reader);
  });
}

void BackendServer::HandleGet(const httplib::Request& request, httplib::Response& response) {
  const std::string& path = request.path;
  if (auto it = description_.redirects.find(path); it != description_.redirects.end()) {
    response.set_redirect(ExpandTemplates(it->second.to, base_url_, options_.root / "files")
                              .get<std::string>(),
                          it->second.status);
    return;
  }
  static constexpr std::string_view kChain = "/redirect/";
  if (path.rfind(kChain, 0) == 0) {
    const std::string_view rest = std::string_view(path).substr(kChain.size());
    const size_t slash = rest.find('/');
    if (slash != std::string_view::npos) {
      int hops = 0;
      const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + slash, hops);
      if (ec == std::errc() && ptr == rest.data() + slash && hops > 0) {
        const std::string target(rest.substr(slash));
        response.set_redirect(hops == 1 ? target
                                        : "/redirect/" + std::to_string(hops - 1) + target);
        return;
      }
    }
  }
  if (auto reply = NextReply(path)) {
    SendReply(*reply, response);
    return;
  }
  if (path.rfind(kFilesPrefix, 0) == 0) {
    ServeFile(options_.root / "files", request, response,
              description_.RateOf(FileOfRequest(request)));
    return;
  }
  response.status = 404;
  response.set_content("not found", "text/plain");
}

void BackendServer::HandlePost(const httplib::Request& request, httplib::Response& response,
                               const httplib::ContentReader& reader) {
  t_posted = PostedContent{};
  t_posted.set = true;
  const uint64_t limit = request.path == kUploadPath ? options_.max_upload_bytes : UINT64_MAX;
  if (request.is_multipart_form_data()) {
    reader(
        [](const httplib::MultipartFormData& header) {
          t_posted.parts.push_back(header);
          return true;
        },
        [limit](const char* data, size_t size) {
          t_posted.part_bytes += size;
          if (t_posted.part_bytes > limit) {
            t_posted.too_large = true;
            return false;
          }
          t_posted.parts.back().content.append(data, size);
          return true;
        });
  } else {
    reader([](const char* data, size_t size) {
      t_posted.body.append(data, size);
      return true;
    });
  }
  const std::string& path = request.path;
  if (t_posted.too_large) {
    response.status = 413;
    response.set_content("upload too large", "text/plain");
    return;
  }
  if (path == kUploadPath) {
    std::string error;
    if (const int status = StoreUpload(request, error); status != 0) {
      response.status = status;
      response.set_content(error, "text/plain");
      return;
    }
  }
  auto reply = NextReply(path);
  if (!reply && (path == kComponentInfoPath || path == kDownloaderPolicyPath ||
                 path == kFeedbackConfigPath || path == kUploadPath)) {
    reply = DefaultReply(path);
  }
  if (!reply) {
    response.status = 404;
    response.set_content("not found", "text/plain");
    return;
  }
  SendReply(*reply, response);
}

int BackendServer::StoreUpload(const httplib::Request& request, std::string& error) {
  const std::string remote_path = request.get_param_value("remote_path");
  const auto target = ResolveUnder(options_.root / "uploads", remote_path);
  if (!target) {
    error = "bad remote_path";
    return 400;
  }
  const httplib::MultipartFormData* file = nullptr;
  for (const auto& part : t_posted.parts) {
    if (part.name == "file") file = &part;
  }
  if (file == nullptr) {
    error = "no file part";
    return 400;
  }
  std::error_code ec;
  std::filesystem::create_directories(target->parent_path(), ec);
  // Written beside the target and renamed over it once all of it is on the disk, so that a
  // full disk leaves no cut or empty file behind.
  const int failed =
      ec ? ec.value() : platform::ReplaceFileContents(*target, file->content, 0644);
  if (failed != 0) {
    error = "cannot store the upload: " + std::string(std::strerror(failed));
    return 500;
  }
  return 0;
}

std::optional<Reply> BackendServer::NextReply(const std::string& path) {
  const auto it = description_.replies.find(path);
  if (it == description_.replies.end()) return std::nullopt;
  std::lock_guard<std::mutex> lock(replies_mutex_);
  size_t& count = reply_counts_[path];
  const size_t index = std::min(count, it->second.size() - 1);
  ++count;
  return it->second[index];
}

Reply BackendServer::DefaultReply(const std::string& path) const {
  Reply reply;
  if (path == kComponentInfoPath) {
    nlohmann::json components = nlohmann::json::array();
    for (const auto& component : description_.components) {
      const auto file = ResolveUnder(options_.root / "files", component.file);
      const auto facts = file ? ReadFileFacts(*file) : std::nullopt;
      components.push_back({{"name", component.name},
                            {"type", component.type},
                            {"version", component.version},
                            {"url", base_url_ + kFilesPrefix + component.file},
                            {"size", facts ? facts->size : 0},
                            {"md5", facts ? facts->md5 : std::string()}});
    }
    reply.body = {{"code", 0},
                  {"msg", "ok"},
                  {"data", {{"version", "1.0.0.0"}, {"exp_id", ""}, {"components", components}}}};
  } else if (path == kDownloaderPolicyPath) {
    reply.body = {{"msg", "SUCCESS"},
                  {"data",
                   {{"need_update", 0}, {"policy_id", 0}, {"supply_id", 0}, {"download_url", ""}}}};
  } else if (path == kFeedbackConfigPath) {
    nlohmann::json group = nlohmann::json::array();
    if (description_.feedback_group.is_null()) {
      group.push_back(
          {{"zr_number", std::stoull(kDefaultGroupNumber)}, {"zr_group_link", kDefaultGroupLink}});
    } else {
      group.push_back(description_.feedback_group);
    }
    reply.body = {{"queue", {{{"items", {{{"fieldS", {{"content", group.dump()}}}}}}}}}};
  } else {
    reply.body = {{"code", 0}, {"msg", "ok"}};
  }
  return reply;
}

void BackendServer::SendReply(const Reply& reply, httplib::Response& response) const {
  if (reply.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.delay_ms));
  response.status = reply.status;
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  if (reply.body.is_null()) return;
  const nlohmann::json body = ExpandTemplates(reply.body, base_url_, options_.root / "files");
  if (body.is_string()) {
    response.set_content(body.get<std::string>(),
                         reply.content_type.empty() ? "text/plain" : reply.content_type);
  } else {
    response.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                         reply.content_type.empty() ? "application/json" : reply.content_type);
  }
}

}  // namespace backend
