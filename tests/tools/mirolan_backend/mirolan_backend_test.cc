// mirolan-backend as a program: command line, defaults, described replies, archives, uploads
// and its request log.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "common/utils/md5.h"
#include "tests/support/backend_process/backend_process.h"

namespace {

using test_support::BackendProcess;
using test_support::ChildProcess;
using test_support::ScratchDir;

// Each test runs the back end as a separate process (MIROLAN_BACKEND_BIN) rooted at its own
// scratch folder. Archives are served from <root>/files and uploads land under <root>/uploads.
// client_ exists only after Start.
class MirolanBackendTest : public ::testing::Test {
 protected:
  // A test goes on only when the back end is up: ASSERT_NO_FATAL_FAILURE(Start(...)).
  void Start(const nlohmann::json& description = nlohmann::json::object()) {
    // The files folder is created even for tests that write no archive, so it exists when the back
    // end starts.
    std::filesystem::create_directories(dir_.path() / "files");
    // A failed start ends the test through ASSERT, which is why callers wrap Start in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(backend_.Start(dir_.path(), description));
    // The client is made after the start because base_url carries the port the back end took.
    client_ = std::make_unique<httplib::Client>(backend_.base_url());
  }
  void WriteFile(const std::string& name, const std::string& content) {
    // Names with folders, such as comp/a.7z, get their parent folders made first.
    std::filesystem::create_directories((dir_.path() / "files" / name).parent_path());
    std::ofstream out(dir_.path() / "files" / name, std::ios::binary);
    out << content;
    // The stream is closed before it is checked, so an error on the final flush is caught too.
    out.close();
    EXPECT_TRUE(out) << "cannot write files/" << name << ": " << std::strerror(errno);
  }
  nlohmann::json PostJson(const std::string& path) {
    // Every service is called with an empty JSON object as its body.
    auto result = client_->Post(path, "{}", "application/json");
    if (!result) {
      // On a transport error an empty object comes back, so the caller's field checks fail instead
      // of the parse throwing.
      ADD_FAILURE() << "POST " << path << ": " << httplib::to_string(result.error());
      return nlohmann::json::object();
    }
    EXPECT_EQ(result->status, 200);
    // Parsing with exceptions off turns a body that is not JSON into a discarded value instead of
    // a throw.
    return nlohmann::json::parse(result->body, nullptr, false);
  }

  ScratchDir dir_;
  BackendProcess backend_{MIROLAN_BACKEND_BIN};
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(MirolanBackendTest, DefaultRepliesOfTheFourServices) {
  // "store archive" is 13 bytes, the size the update reply must report.
  WriteFile("MirolanStore.7z", "store archive");
  ASSERT_NO_FATAL_FAILURE(
      Start({{"components", {{{"name", "MirolanStore"}, {"type", 1}, {"version", "3.1.0.7"}}}}}));

  // The update service lists each described component. Its size, md5 and url are computed from
  // files/<name>.7z.
  const auto info = PostJson("/v3/dezod_client_update");
  EXPECT_EQ(info["code"], 0);
  ASSERT_EQ(info["data"]["components"].size(), 1u);
  const auto& component = info["data"]["components"][0];
  EXPECT_EQ(component["name"], "MirolanStore");
  EXPECT_EQ(component["type"], 1);
  EXPECT_EQ(component["version"], "3.1.0.7");
  EXPECT_EQ(component["size"], 13);
  EXPECT_EQ(component["md5"], utils::Md5::ToHexLower(utils::Md5::Of("store archive", 13)));
  EXPECT_EQ(component["url"], backend_.Url("/files/MirolanStore.7z"));
  EXPECT_TRUE(info["data"]["version"].is_string());

  // The downloader policy reply only needs its keys to be present; their values are not checked.
  const auto policy = PostJson("/pc_qzp/dezod_get_downloader_policy");
  EXPECT_EQ(policy["msg"], "SUCCESS");
  EXPECT_EQ(policy["data"]["need_update"], 0);
  for (const char* key : {"policy_id", "supply_id", "download_url"}) {
    EXPECT_TRUE(policy["data"].contains(key)) << key;
  }

  const auto recall = PostJson("/pcqzpopen/dezod_recall");
  // The recall reply carries its content as a JSON string, so it is parsed a second time.
  const auto content =
      nlohmann::json::parse(recall["queue"][0]["items"][0]["fieldS"]["content"].get<std::string>());
  EXPECT_TRUE(content[0]["zr_number"].is_number_unsigned());
  EXPECT_TRUE(content[0]["zr_group_link"].is_string());
}

// "feedback_group" goes into the feedback reply's content as it is, members left out too.
TEST_F(MirolanBackendTest, FeedbackGroupOfTheDescription) {
  // Only zr_number is given, and the reply must hold exactly this object: no zr_group_link is
  // added.
  const nlohmann::json group = {{"zr_number", 700100200}};
  ASSERT_NO_FATAL_FAILURE(Start({{"feedback_group", group}}));
  const auto recall = PostJson("/pcqzpopen/dezod_recall");
  const auto content =
      nlohmann::json::parse(recall["queue"][0]["items"][0]["fieldS"]["content"].get<std::string>());
  EXPECT_EQ(content, nlohmann::json::array({group}));
}

TEST_F(MirolanBackendTest, DescribedRepliesAreUsedInTurnAndTheLastRepeats) {
  // The update service gets two replies: first a 500 with a text body, then a 200 with a header
  // and a {base} template in its JSON body.
  ASSERT_NO_FATAL_FAILURE(
      Start({{"replies",
              {{"/v3/dezod_client_update",
                nlohmann::json::array({{{"status", 500}, {"body", "down"}},
                                       {{"status", 200},
                                        {"body", {{"url", "{base}/files/x"}}},
                                        {"headers", {{"X-Extra", "yes"}}}}})}}}}));
  auto first = client_->Post("/v3/dezod_client_update", "{}", "application/json");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 500);
  EXPECT_EQ(first->body, "down");
  // A string body without a content_type is sent as text/plain.
  EXPECT_EQ(first->get_header_value("Content-Type"), "text/plain");
  // Both later calls get the second reply, because the last reply repeats once the list is used
  // up.
  for (int i = 0; i < 2; ++i) {
    auto next = client_->Post("/v3/dezod_client_update", "{}", "application/json");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
    EXPECT_EQ(next->get_header_value("X-Extra"), "yes");
    // {base} is filled in with the back end's own base URL.
    EXPECT_EQ(nlohmann::json::parse(next->body)["url"], backend_.Url("/files/x"));
  }
}

TEST_F(MirolanBackendTest, ArchivesAnswerHeadRangesAndRefuseBadRanges) {
  // The bytes are i*7 modulo 256, so a range served from the wrong offset shows as wrong content.
  std::string content(100000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  WriteFile("comp/a.7z", content);
  ASSERT_NO_FATAL_FAILURE(Start());

  auto head = client_->Head("/files/comp/a.7z");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), "100000");
  EXPECT_EQ(head->get_header_value("Accept-Ranges"), "bytes");
  EXPECT_TRUE(head->body.empty());

  struct Case {
    const char* range;
    int status;
    size_t offset;
    size_t length;
    const char* content_range;
  };
  const Case cases[] = {
      {"bytes=10-19", 206, 10, 10, "bytes 10-19/100000"},
      {"bytes=99990-", 206, 99990, 10, "bytes 99990-99999/100000"},
      {"bytes=-5", 206, 99995, 5, "bytes 99995-99999/100000"},
      {"bytes=0-99999", 206, 0, 100000, "bytes 0-99999/100000"},
      {"bytes=100000-100010", 416, 0, 0, "bytes */100000"},
      {"bytes=99990-100005", 416, 0, 0, "bytes */100000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto result = client_->Get("/files/comp/a.7z", {{"Range", c.range}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(result->get_header_value("Content-Range"), c.content_range);
    // Bodies are compared only for 206 replies.
    if (c.status == 206) {
      EXPECT_EQ(result->body, content.substr(c.offset, c.length));
    }
  }
  auto whole = client_->Get("/files/comp/a.7z");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body, content);
}

// A downloader opens a connection per slice at once. While the server cannot take them in (here:
// stopped), the kernel queues the whole burst instead of dropping handshakes, which clients
// would only repeat a second later; afterwards every connection is served.
TEST_F(MirolanBackendTest, ABurstOfConnectionsIsQueuedWhileTheServerIsBusy) {
  WriteFile("a.7z", "archive");
  ASSERT_NO_FATAL_FAILURE(Start());
  const int port = std::stoi(backend_.base_url().substr(backend_.base_url().rfind(':') + 1));
  constexpr int kBurst = 32;
  std::vector<int> sockets;
  // SIGSTOP freezes the back end so it accepts nothing. Any handshake that completes now is
  // finished by the kernel into the listen queue.
  ASSERT_EQ(::kill(backend_.pid(), SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{backend_.pid()};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < kBurst; ++i) {
    // With non-blocking sockets all 32 connects start at once without waiting; EINPROGRESS is the
    // expected answer.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    sockets.push_back(fd);
    const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << std::strerror(errno);
  }
  // A generous bound: a queued handshake completes at once, a dropped one not while stopped.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int connected = 0;
  for (const int fd : sockets) {
    // poll for POLLOUT returns once the handshake completes or fails. One shared deadline bounds
    // the wait for all sockets together, not for each.
    pollfd entry{fd, POLLOUT, 0};
    while (std::chrono::steady_clock::now() < deadline && ::poll(&entry, 1, 100) == 0) {
    }
    int error = -1;
    socklen_t length = sizeof error;
    // POLLOUT alone is not success: SO_ERROR must also be 0.
    if ((entry.revents & POLLOUT) != 0 &&
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
      ++connected;
    }
  }
  EXPECT_EQ(connected, kBurst);
  for (const int fd : sockets) ::close(fd);
  ::kill(backend_.pid(), SIGCONT);
  auto whole = client_->Get("/files/a.7z");
  ASSERT_TRUE(whole);
  // After the burst the back end still serves a normal request.
  EXPECT_EQ(whole->body, "archive");
}

// A slow file arrives whole and in order, but no sooner than its rate allows; ranges of it are
// paced too.
TEST_F(MirolanBackendTest, SlowFileIsServedAtItsRate) {
  // 48 KiB of bytes i*13 modulo 256, so a reordered or dropped piece changes the body.
  std::string content(48 * 1024, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13);
  WriteFile("slow.7z", content);
  // A rate in bytes per second for this one file only.
  ASSERT_NO_FATAL_FAILURE(Start({{"file_rates", {{"slow.7z", 32 * 1024}}}}));
  const auto start = std::chrono::steady_clock::now();
  auto whole = client_->Get("/files/slow.7z");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body, content);
  // 48 KiB at 32 KiB/s: the last piece is due after 1.4 s.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1300));
  auto range = client_->Get("/files/slow.7z", {{"Range", "bytes=100-199"}});
  ASSERT_TRUE(range);
  // Only the range's content is checked here, not how long it took.
  EXPECT_EQ(range->body, content.substr(100, 100));
}

TEST_F(MirolanBackendTest, EmptyArchiveEndsEveryReplyWithContentLengthZero) {
  WriteFile("empty.7z", "");
  ASSERT_NO_FATAL_FAILURE(Start());
  // A reply that does not end would show as a read time-out here, not as a slow test (with room
  // for a sanitizer build on a busy machine).
  client_->set_read_timeout(std::chrono::seconds(5));

  auto head = client_->Head("/files/empty.7z");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), "0");

  // Only a suffix range fits an empty file, and it has no bytes to name: the file goes whole.
  struct Case {
    const char* range;  // empty: no Range header
    int status;
    const char* content_range;
  };
  // bytes=-1 names no byte of an empty file, so the whole empty file goes out with 200. bytes=0-
  // asks for byte 0, which does not exist, so the reply is 416.
  const Case cases[] = {
      {"", 200, ""},
      {"bytes=-1", 200, ""},
      {"bytes=-1,-5", 200, ""},
      {"bytes=0-", 416, "bytes */0"},
      {"bytes=0-0", 416, "bytes */0"},
      {"bytes=-0", 416, "bytes */0"},
      {"bytes=0-0,-1", 416, "bytes */0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    httplib::Headers headers;
    // An empty range string means no Range header at all.
    if (*c.range != '\0') headers.emplace("Range", c.range);
    // Each case is sent both as GET and as HEAD, and every reply must carry Content-Length 0 and
    // no body.
    for (const bool get : {true, false}) {
      SCOPED_TRACE(get ? "GET" : "HEAD");
      auto result = get ? client_->Get("/files/empty.7z", headers)
                        : client_->Head("/files/empty.7z", headers);
      ASSERT_TRUE(result) << httplib::to_string(result.error());
      EXPECT_EQ(result->status, c.status);
      EXPECT_EQ(result->get_header_value("Content-Length"), "0");
      EXPECT_EQ(result->get_header_value("Content-Range"), c.content_range);
      // rfind with position 0 tests for a prefix, so any multipart reply, which a list such as
      // "-1,-5" might bring, fails here.
      EXPECT_EQ(result->get_header_value("Content-Type").rfind("multipart/", 0),
                std::string::npos);
      EXPECT_TRUE(result->body.empty());
    }
  }
}

TEST_F(MirolanBackendTest, DownloaderFetchesTheEmptyArchiveToAnEmptyTarget) {
  WriteFile("empty.7z", "");
  ASSERT_NO_FATAL_FAILURE(Start());
  const auto target = dir_.path() / "target.7z";
  // The option sets are the defaults, --get, four threads, and an expected hash.
  const std::vector<std::vector<std::string>> option_sets = {
      {}, {"--get"}, {"--threads", "4"}, {"--hash", "d41d8cd98f00b204e9800998ecf8427e"}};
  for (const auto& options : option_sets) {
    SCOPED_TRACE(options.empty() ? "defaults" : options.front());
    // The target is first given older bytes, so a pass shows the downloader cut it to zero and did
    // not leave it as it was.
    std::ofstream(target, std::ios::binary) << "an older download";
    std::vector<std::string> argv{SURGE_GET_BIN, backend_.Url("/files/empty.7z"),
                                  target.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    ChildProcess download;
    ASSERT_TRUE(download.Start(argv, "/dev/null"));
    std::string last;
    while (auto line = download.ReadLine(std::chrono::seconds(5))) last = *line;
    const int status = download.Stop();
    EXPECT_EQ(last, "SUCCESSED 0");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::error_code ec;
    // The error_code form reports a missing target as a failure instead of throwing.
    EXPECT_EQ(std::filesystem::file_size(target, ec), 0u);
    EXPECT_FALSE(ec) << ec.message();
  }
}

TEST_F(MirolanBackendTest, PathsOutsideTheFilesFolderAreNotServed) {
  std::ofstream(dir_.path() / "secret.txt") << "secret";
  ASSERT_NO_FATAL_FAILURE(Start());
  httplib::Client raw(backend_.base_url());
  // URL encoding is off, so ".." and "%2e%2e" reach the server exactly as written.
  raw.set_url_encode(false);
  // The paths are a parent step, an encoded parent step, the files folder itself, a missing
  // archive, and a file in the root outside files.
  for (const char* path : {"/files/../secret.txt", "/files/%2e%2e/secret.txt", "/files/",
                           "/files/missing.7z", "/secret.txt"}) {
    SCOPED_TRACE(path);
    auto result = raw.Get(path);
    ASSERT_TRUE(result);
    EXPECT_NE(result->status, 200);
    // Whatever the status, the reply must not leak the file's content.
    EXPECT_EQ(result->body.find("secret"), std::string::npos);
  }
}

TEST_F(MirolanBackendTest, RedirectsFromDescriptionAndChains) {
  WriteFile("a.7z", "A");
  ASSERT_NO_FATAL_FAILURE(
      Start({{"redirects", {{"/old.7z", {{"to", "{base}/files/a.7z"}, {"status", 307}}}}}}));
  auto moved = client_->Get("/old.7z");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 307);
  EXPECT_EQ(moved->get_header_value("Location"), backend_.Url("/files/a.7z"));
  // /redirect/N/<path> answers 302 pointing at /redirect/N-1/<path>, e.g. 2 points to
  // /redirect/1/files/a.7z.
  auto chain = client_->Get("/redirect/2/files/a.7z");
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->status, 302);
  EXPECT_EQ(chain->get_header_value("Location"), "/redirect/1/files/a.7z");
  // With redirects followed, /redirect/3 leads through 2 and 1 to the archive itself.
  client_->set_follow_location(true);
  auto followed = client_->Get("/redirect/3/files/a.7z");
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->body, "A");
}

TEST_F(MirolanBackendTest, UploadStoresTheFilePartAndRefusesEscapingKeys) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // The first form field is sent along but not stored; only the "file" part's bytes end up on
  // disk.
  const httplib::MultipartFormDataItems items = {
      {"cache-control:", "no-cache", "", ""},
      {"file", "archive bytes", "data", "application/octet-stream"},
  };
  // remote_path is the key, and the file lands at uploads/<key>, with its folders created.
  auto stored = client_->Post("/upload/callback_log?remote_path=mirolan/diagnosis/x/1.7z", items);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, 200);
  std::ifstream in(dir_.path() / "uploads/mirolan/diagnosis/x/1.7z", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "archive bytes");

  // Parent steps, an absolute path and an empty key are each answered 400.
  for (const char* key : {"../../escape.7z", "/abs.7z", ""}) {
    SCOPED_TRACE(key);
    auto refused =
        client_->Post(std::string("/upload/callback_log?remote_path=") + key, items);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "escape.7z"));
  // "/abs.7z" is checked at the file system root, where an absolute key used as written would have
  // put it.
  EXPECT_FALSE(std::filesystem::exists("/abs.7z"));
}

// An upload that cannot be written whole (here: past a file-size limit of 4096 bytes, which
// the back end meets as EFBIG, as it would meet a full disk) is answered 500 with the cause and
// leaves no file, neither a cut one nor an empty one, and the key's earlier upload keeps its
// bytes. Before, a small one was answered 200 {"code":0} though its bytes never reached the
// disk, and a large one left a cut file.
TEST(MirolanBackendUploadTest, UploadThatCannotBeWrittenIsRefusedAndLeavesNoFile) {
  ScratchDir dir;
  // prlimit runs the back end with a file-size limit, so any write past 4096 bytes fails.
  BackendProcess backend(MIROLAN_BACKEND_BIN, {"prlimit", "--fsize=4096"});
  ASSERT_TRUE(backend.Start(dir.path(), nlohmann::json::object()));
  httplib::Client client(backend.base_url());
  const std::string key = "mirolan/diagnosis/x/1.7z";
  const auto stored = dir.path() / "uploads" / key;
  struct Case {
    size_t size;
    int status;
    std::string body;       // the answer's body holds it
    std::string file_left;  // what the key's file holds afterwards
  };
  const std::string small(1000, 's');
  // The cases run in order. The first stores 1000 bytes under the limit, and the two larger ones
  // must leave those 1000 bytes in place.
  const Case cases[] = {
      {small.size(), 200, "\"code\":0", small},
      {5000, 500, "cannot store the upload: File too large", small},
      {100000, 500, "cannot store the upload: File too large", small},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const httplib::MultipartFormDataItems items = {
        {"file", std::string(c.size, 's'), "data", "application/octet-stream"}};
    auto answer = client.Post("/upload/callback_log?remote_path=" + key, items);
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, c.status);
    EXPECT_NE(answer->body.find(c.body), std::string::npos) << answer->body;
    std::ifstream in(stored, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.file_left);
    size_t files = 0;
    // The key's folder may hold only the key's file: no temporary or partial file left beside it.
    for (const auto& entry : std::filesystem::directory_iterator(stored.parent_path())) {
      ++files;
      EXPECT_EQ(entry.path(), stored) << "left behind";
    }
    EXPECT_EQ(files, 1u);
  }
}

TEST_F(MirolanBackendTest, RequestLogHasOneJsonLinePerRequest) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // A POST with a header and a body, then a GET with a query string, must give exactly two log
  // lines.
  client_->Post("/pcqzpopen/dezod_recall", {{"Vod-Access-Businessid", "qzppcclient"}},
                R"({"reqHead":{}})", "application/json");
  client_->Get("/files/none?x=1");
  auto requests = backend_.Requests(2);
  ASSERT_EQ(requests.size(), 2u);
  // Lines are numbered in the order they were written, which two server threads may swap.
  if (requests[0]["method"] != "POST") std::swap(requests[0], requests[1]);
  // The two lines are numbered 1 and 2 in either order, so their numbers add up to 3.
  EXPECT_EQ(requests[0]["seq"].get<int>() + requests[1]["seq"].get<int>(), 3);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["path"], "/pcqzpopen/dezod_recall");
  EXPECT_EQ(requests[0]["body"], R"({"reqHead":{}})");
  EXPECT_EQ(requests[0]["status"], 200);
  EXPECT_EQ(test_support::HeaderValue(requests[0], "Vod-Access-Businessid"), "qzppcclient");
  EXPECT_EQ(requests[1]["method"], "GET");
  // The query string is logged as an object keyed by parameter.
  EXPECT_EQ(requests[1]["query"]["x"], "1");
  EXPECT_EQ(requests[1]["status"], 404);
}

TEST_F(MirolanBackendTest, PortFileAndFixedPort) {
  std::filesystem::create_directories(dir_.path() / "files");
  // --port-file makes the back end write the port it took into that file.
  ASSERT_TRUE(backend_.Start(dir_.path(), nlohmann::json::object(),
                             {"--port-file", (dir_.path() / "port").string()}));
  std::ifstream in(dir_.path() / "port");
  int port = 0;
  in >> port;
  EXPECT_EQ(backend_.base_url(), "http://127.0.0.1:" + std::to_string(port));
  // The first back end is stopped so the port is free for the second one.
  backend_.Stop();

  // The same port, asked for by number, is free again and taken.
  BackendProcess again(MIROLAN_BACKEND_BIN);
  ASSERT_TRUE(again.Start(dir_.path(), nlohmann::json(), {"--port", std::to_string(port)}));
  EXPECT_EQ(again.base_url(), "http://127.0.0.1:" + std::to_string(port));
}

TEST_F(MirolanBackendTest, SecondBackendOnATakenPortFailsAndTheFirstKeepsIt) {
  WriteFile("a.7z", "A");
  ASSERT_NO_FATAL_FAILURE(Start());
  // The port is the text after the last colon of base_url.
  const std::string port = backend_.base_url().substr(backend_.base_url().rfind(':') + 1);

  // On a folder of its own: the running one's folder is refused before any port is tried.
  ScratchDir second_root;
  const auto stderr_file = dir_.path() / "second.err";
  ChildProcess second;
  // The log is named outside the second root, so the check below can show it was never created.
  ASSERT_TRUE(second.Start({MIROLAN_BACKEND_BIN, "--root", second_root.path().string(), "--port",
                            port, "--log", (dir_.path() / "second.jsonl").string()},
                           stderr_file.string()));
  std::vector<std::string> out;
  while (auto line = second.ReadLine(std::chrono::seconds(5))) out.push_back(*line);
  const int status = second.Stop();
  // The failure message reads out.front() only when the expectation fails, that is, when out holds
  // a line.
  EXPECT_TRUE(out.empty()) << out.front();
  ASSERT_TRUE(WIFEXITED(status));
  // Exit 2 marks a start that failed.
  EXPECT_EQ(WEXITSTATUS(status), 2);
  std::ifstream in(stderr_file);
  const std::string message(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(message, "mirolan-backend: cannot listen on 127.0.0.1:" + port +
                         ": Address already in use\n");
  // A failed start writes nothing but its lock: no request log, neither the named one nor the
  // folder's own.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "second.jsonl"));
  for (const auto& entry : std::filesystem::directory_iterator(second_root.path())) {
    // Only backend.lock may be left in the second root.
    EXPECT_EQ(entry.path().filename(), "backend.lock");
  }

  auto served = client_->Get("/files/a.7z");
  ASSERT_TRUE(served);
  // The first back end still serves after the second one failed.
  EXPECT_EQ(served->body, "A");
}

TEST(MirolanBackendCommandLineTest, ExitCodesOfBadInvocations) {
  ScratchDir dir;
  std::ofstream(dir.path() / "backend.json") << "{not json";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  };
  // --help exits 0. Exit 2 is expected for no arguments, --root without a value, a description
  // that is not JSON, a port above 65535, a missing TLS certificate, and an unknown option.
  const Case cases[] = {
      {{"--help"}, 0},
      {{}, 2},
      {{"--root"}, 2},
      {{"--root", dir.path().string()}, 2},  // the description is not JSON
      {{"--root", "/tmp", "--port", "70000"}, 2},
      {{"--root", "/tmp", "--tls-cert", "/nonexistent.pem"}, 2},
      {{"--bogus"}, 2},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{MIROLAN_BACKEND_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess child;
    ASSERT_TRUE(child.Start(argv, "/dev/null"));
    // Output is drained until it ends or 5 s pass; only then is the exit status collected.
    while (child.ReadLine(std::chrono::seconds(5))) {
    }
    const int status = child.Stop();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code);
  }
}

TEST(MirolanBackendCommandLineTest, StopsCleanlyOnSigterm) {
  ScratchDir dir;
  BackendProcess backend(MIROLAN_BACKEND_BIN);
  ASSERT_TRUE(backend.Start(dir.path(), nlohmann::json()));
  // Exit 0 shows the back end ended by returning normally and not through a signal.
  const int status = backend.Stop();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Settings the back end cannot use end it with exit 2 and the reason, never with a crash or a
// wait: a backend.json that is a folder or a FIFO, an upload limit that is no number of bytes.
TEST(MirolanBackendCommandLineTest, UnusableSettingsExit2WithTheReason) {
  // Three roots: one where backend.json is a folder, one where it is a FIFO, and one with no
  // description for the option cases.
  ScratchDir folder_description, fifo_description, plain;
  std::filesystem::create_directories(folder_description.path() / "backend.json");
  const auto fifo = fifo_description.path() / "backend.json";
  // A FIFO with no writer would block a reader, so it has to be refused by its type and never
  // read.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--root", folder_description.path().string()},
       "mirolan-backend: cannot read " + (folder_description.path() / "backend.json").string() +
           ": it is a folder\n"},
      {{"--root", fifo_description.path().string()},
       "mirolan-backend: cannot read " + fifo.string() + ": it is no regular file\n"},
      {{"--root", plain.path().string(), "--max-upload", "-5"},
       "mirolan-backend: option --max-upload needs a whole number from 0 to 9223372036854775807, "
       "not '-5'; see mirolan-backend --help\n"},
      {{"--root", plain.path().string(), "--max-upload", "+5"},
       "mirolan-backend: option --max-upload needs a whole number from 0 to 9223372036854775807, "
       "not '+5'; see mirolan-backend --help\n"},
      {{"--root", plain.path().string(), "--max-upload", "99999999999999999999"},
       "mirolan-backend: option --max-upload needs a whole number from 0 to 9223372036854775807, "
       "not '99999999999999999999'; see mirolan-backend --help\n"},
  };
  // One stderr file serves every case.
  ScratchDir scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> argv{MIROLAN_BACKEND_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // RunToEnd collects the run's standard output, standard error and exit status.
    const test_support::EndedRun run = test_support::RunToEnd(argv, scratch.path() / "err");
    EXPECT_TRUE(run.out.empty());
    ASSERT_TRUE(WIFEXITED(run.status))
        << "signal " << (WIFSIGNALED(run.status) ? WTERMSIG(run.status) : 0);
    EXPECT_EQ(WEXITSTATUS(run.status), 2);
    EXPECT_EQ(run.err, c.message);
  }
}

}  // namespace

// A description nested far deeper than the installer lets outside JSON nest is refused with the
// reason before any value is built: a reply body a million levels deep ran out of stack when
// the reply was copied.
TEST(MirolanBackendCommandLineTest, DeeplyNestedDescriptionIsRefusedWithTheReason) {
  ScratchDir dir;
  // The reply body is a million arrays nested inside each other, far past the 64-level limit the
  // message must name.
  std::ofstream(dir.path() / "backend.json") << "{\"replies\":{\"/x\":{\"body\":"
                                             << std::string(1000000, '[')
                                             << std::string(1000000, ']') << "}}}";
  const auto stderr_file = dir.path() / "stderr.txt";
  ChildProcess child;
  ASSERT_TRUE(child.Start({MIROLAN_BACKEND_BIN, "--root", dir.path().string()},
                          stderr_file.string()));
  while (child.ReadLine(std::chrono::seconds(5))) {
  }
  const int status = child.Stop();
  // When the back end is killed by a signal, the signal number is shown.
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 2);
  std::ifstream in(stderr_file);
  const std::string message(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(message.find("backend.json is not JSON"), std::string::npos) << message;
  EXPECT_NE(message.find("nested deeper than 64 levels"), std::string::npos) << message;
}
