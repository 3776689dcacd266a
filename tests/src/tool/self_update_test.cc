// Self-update against the real mirolan-backend (plain and TLS) in a fresh machine root: the
// policy request and the judgement of its reply, the download into a private folder, the rules
// on where a program may come from, and the start of the newer program with its one switch.
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/http/transfer_limits.h"
#include "common/utils/registry.h"
#include "platform/process/process.h"
#include "src/tool/self_update.h"
#include "src/tool/self_update_download.h"
#include "tests/src/impl/impl_test_env.h"
#include "tests/src/tool/policy_reply.h"
#include "tests/src/tool/store_record.h"
#include "tests/support/backend_process/backend_process.h"
#include "tests/support/test_certs/test_certs.h"
#include "tests/support/test_util/watched_process.h"

namespace tool_test {
namespace {

namespace fs = std::filesystem;
using impl_test::ScopedEnv;
using mirolan::BuildPolicyRequest;
using mirolan::IsNeedSelfUpdate;
using mirolan::RunNewInstaller;
using mirolan::SelfUpdateFile;
using mirolan::SelfUpdateUrl;
using mirolan::Update;
using nlohmann::json;

// Writes policy_replies under "replies" at the policy path of a copy of extra. Given an array,
// successive requests get successive replies, which the fallback case needs: 503 for libcurl, then
// the good reply.
json Description(const json& policy_replies, const json& extra = json::object()) {
  json description = extra;
  description["replies"][kPolicyPath] = policy_replies;
  return description;
}

// Environment changes go through env_, so TearDown can undo them after the back ends have stopped.
class SelfUpdateTest : public impl_test::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // The test host points at a closed port, so a request sent there fails instead of reaching a
    // back end.
    env_.emplace_back("MIROLAN_API_TEST_BASE", kClosedBase);
    // Saved first so teardown restores the caller's value, then removed, so a test runs without
    // the insecure-HTTP setting unless AllowInsecure adds it.
    env_.emplace_back("MIROLAN_ALLOW_INSECURE_HTTP", "");
    ::unsetenv("MIROLAN_ALLOW_INSECURE_HTTP");
    env_.emplace_back("MIROLAN_STORE_RECORD", (dir_ / "starts.jsonl").string());
    // Both values go into the policy request, and the body checks compare against them.
    config_.version_ = "3.1.0.4";
    config_.install_source_stripped_ = R"({"channel_id":5})";
  }
  void TearDown() override {
    // The back ends stop before env_ restores the variables, and MachineTest tears down last.
    backend_.Stop();
    other_backend_.Stop();
    env_.clear();
    MachineTest::TearDown();
  }

  // backend_starts_ grows only when a running back end is restarted, so files served before the
  // first start land in the root that start uses.
  fs::path backend_root() const { return dir_ / ("backend" + std::to_string(backend_starts_)); }

  // Starts the back end (again) with `description` in a root of its own; the production host
  // points at it.
  void StartBackend(const json& description, const std::vector<std::string>& args = {}) {
    // Stopping and counting up gives the new back end an empty root; JudgesTheReply restarts once
    // per case.
    if (backend_.running()) {
      backend_.Stop();
      ++backend_starts_;
    }
    ASSERT_TRUE(backend_.Start(backend_root(), description, args));
    // Pushed at each start, so the newest base is the one in force; the older entries are undone
    // in reverse order at teardown.
    env_.emplace_back("MIROLAN_API_BASE", backend_.base_url());
  }

  // The log lines of `function` so far; the log starts over empty.
  std::vector<std::string> TakeLogLines(const std::string& function) {
    // The file is removed and the logger reopened in the same folder, so the next call's lines are
    // not mixed with these.
    std::vector<std::string> lines = LogLines(function);
    fs::remove(dir_ / "log" / "test.log");
    Logger::Instance().OpenIn(dir_ / "log", "test");
    return lines;
  }
  void StartTlsBackend(const json& description) {
    certs_ = test_support::MakeTestCerts(dir_ / "certs");
    env_.emplace_back("MIROLAN_CA_BUNDLE", certs_.ca_cert);
    StartBackend(description, {"--tls-cert", certs_.server_cert, "--tls-key", certs_.server_key});
    // Fails unless the back end came up on TLS.
    ASSERT_EQ(backend_.base_url().rfind("https://", 0), 0u);
  }
  void Serve(const std::string& name, const std::string& content, mode_t mode = 0644) {
    impl_test::WriteFile(backend_root() / "files" / name, content, mode);
  }
  void ServeNewerProgram(const fs::path& root) {
    fs::create_directories(root / "files");
    fs::copy_file(MIROLAN_STORE_STANDIN, root / "files" / "newer.exe");
  }
  void AllowInsecure() { env_.emplace_back("MIROLAN_ALLOW_INSECURE_HTTP", "1"); }

  // Requests of the back end for `path`.
  std::vector<json> RequestsFor(const std::string& path, size_t at_least = 0) {
    std::vector<json> found;
    // at_least is passed on to the back end, so a test can wait for requests that may still be
    // under way.
    for (const json& request : backend_.Requests(at_least)) {
      if (request.value("path", "") == path) found.push_back(request);
    }
    return found;
  }

  // Private download folders left in the temporary folder.
  std::vector<fs::path> UpdateFolders() const {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(dir_ / "tmp")) {
      // Only names beginning with mirolan-update- count, the prefix Update gives its private
      // folders.
      if (entry.path().filename().string().rfind("mirolan-update-", 0) == 0) {
        folders.push_back(entry.path());
      }
    }
    return folders;
  }

  int backend_starts_ = 0;
  test_support::BackendProcess backend_{MIROLAN_BACKEND_BIN};
  test_support::BackendProcess other_backend_{MIROLAN_BACKEND_BIN};
  test_support::TestCerts certs_;
  // Restored in reverse order of setting.
  struct EnvList {
    std::vector<std::unique_ptr<ScopedEnv>> items;
    void emplace_back(const char* name, const std::string& value) {
      items.push_back(std::make_unique<ScopedEnv>(name, value));
    }
    // Popping one at a time fixes the last-set-first order, which vector::clear does not promise.
    void clear() {
      while (!items.empty()) items.pop_back();
    }
  } env_;
};

// The raw text must begin with env_info and contain no newline. report_data carries the stripped
// install source as a JSON string, not as an object.
TEST_F(SelfUpdateTest, BuildPolicyRequest_EnvInfoReportDataAndVersionInOrder) {
  const std::string body = BuildPolicyRequest(R"({"channel_id":5})", "3.1.0.4");
  EXPECT_EQ(body.rfind("{\"env_info\":{", 0), 0u) << body;
  EXPECT_EQ(body.find('\n'), std::string::npos);
  const json request = json::parse(body);
  ASSERT_EQ(request.size(), 3u);
  std::vector<std::string> keys;
  // nlohmann::json keeps object keys sorted, so this list proves which keys exist but not their
  // order; the raw-text check above covers the first key.
  for (auto it = request.begin(); it != request.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"env_info", "report_data", "version"}));
  EXPECT_EQ(request["report_data"], R"({"channel_id":5})") << "sent as a string";
  EXPECT_EQ(request["version"], "3.1.0.4");
  EXPECT_EQ(request["env_info"]["guid"].get<std::string>().size(), 32u);
}

TEST_F(SelfUpdateTest, BuildPolicyRequest_BadUtf8InTheDescriptionDoesNotThrow) {
  std::string body;
  // Bytes FF and FE are not UTF-8. The request must still be built, and the replacement character
  // U+FFFD (UTF-8 EF BF BD) must appear in report_data.
  ASSERT_NO_THROW(body = BuildPolicyRequest("{\"a\":\"\xff\xfe\"}", "3.1.0.4"));
  EXPECT_NE(json::parse(body)["report_data"].get<std::string>().find("\xEF\xBF\xBD"),
            std::string::npos);
}

// A reply passes only with msg exactly "SUCCESS" and data holding an integer need_update and a
// policy_id. Lower-case msg fails with no log line, while malformed shapes and nesting 100000 deep
// log a parse failure. File and ftp URLs are refused, and a bad answer from both transports logs
// the last http code.
TEST_F(SelfUpdateTest, IsNeedSelfUpdate_JudgesTheReply) {
  struct Case {
    const char* name;
    json replies;
    bool result;
    std::string url;  // SelfUpdateUrl afterwards when the reply set it, else ""
    std::string log;  // the one log line expected, as a prefix; "" for none
  };
  // Port 9 is never contacted: these cases only judge the reply and download nothing.
  const std::string good = "http://127.0.0.1:9/files/newer.exe";
  auto body = [](json b) { return json{{"status", 200}, {"body", std::move(b)}}; };
  json no_policy_id = PolicyReply(1, good);
  no_policy_id["body"]["data"].erase("policy_id");
  json string_need = PolicyReply(1, good);
  string_need["body"]["data"]["need_update"] = "1";
  const std::vector<Case> cases = {
      {"update wanted", PolicyReply(1, good), true, good, ""},
      {"no update keeps the url", PolicyReply(0, good), false, good, ""},
      {"msg in lower case", body({{"msg", "success"}, {"data", PolicyReply(1, good)["body"]["data"]}}),
       false, "", ""},
      {"msg without data", body({{"msg", "SUCCESS"}}), false, "", "json parse fail, message: "},
      {"not json", body("SUCCESS? no"), false, "", "json parse fail, message: "},
      {"msg not a string", body({{"msg", 1}, {"data", json::object()}}), false, "",
       "json parse fail, message: "},
      {"top level an array", body(json::array({1, 2})), false, "", "json parse fail, message: "},
      {"nested a hundred thousand deep", body(std::string(100000, '[')), false, "",
       "json parse fail, message: "},
      {"data without policy_id", no_policy_id, false, "", "json parse fail, message: "},
      {"need_update a string", string_need, false, "", "json parse fail, message: "},
      {"file url", PolicyReply(1, "file:///etc/passwd"), false, "",
       "refused download url: file:///etc/passwd"},
      {"ftp url", PolicyReply(1, "ftp://127.0.0.1/x.exe"), false, "",
       "refused download url: ftp://127.0.0.1/x.exe"},
      {"both transports get 500", json{{"status", 500}, {"body", "down"}}, false, "",
       "http request fail, error_code: 0, http_code: 500"},
      {"both transports get an empty body", json{{"status", 200}, {"body", ""}}, false, "",
       "http request fail, error_code: 0, http_code: 200"},
      {"libcurl fails, the fallback is judged",
       json::array({{{"status", 503}, {"body", "busy"}}, PolicyReply(1, good)}), true, good, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh back end for each case, so the array case's replies start at the first entry.
    StartBackend(Description(c.replies));
    EXPECT_EQ(IsNeedSelfUpdate(config_), c.result);
    // A good reply sets the URL; a failed one leaves what was there (the fixture starts empty
    // only in the first case, so compare only where a reply set it).
    if (!c.url.empty()) {
      // SelfUpdateUrl carries over between cases, so the check runs only where the reply set it;
      // the no-update case shows the URL is stored even when need_update is 0.
      EXPECT_EQ(SelfUpdateUrl(), c.url);
    }
    if (c.log.rfind("refused", 0) == 0) {
      // A refused URL also clears whatever an earlier case stored.
      EXPECT_EQ(SelfUpdateUrl(), "") << "a refused url is not kept";
    }
    const std::vector<std::string> lines = TakeLogLines("IsNeedSelfUpdate");
    if (c.log.empty()) {
      // gtest evaluates the streamed message only when the expectation fails, so front() is read
      // only when lines is not empty.
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else if (lines.size() != 1u) {
      ADD_FAILURE() << "expected one log line, have " << lines.size();
    } else {
      EXPECT_EQ(lines[0].rfind(c.log, 0), 0u) << lines[0];
    }
  }
}

TEST_F(SelfUpdateTest, IsNeedSelfUpdate_PostsTheBodyWithTheBusinessHeader) {
  StartBackend(Description(PolicyReply(0, "https://127.0.0.1/x.exe")));
  EXPECT_FALSE(IsNeedSelfUpdate(config_));
  // Waits for at least one policy request. When libcurl's answer is good, the fallback transport
  // never asks.
  const std::vector<json> posts = RequestsFor(kPolicyPath, 1);
  ASSERT_EQ(posts.size(), 1u) << "libcurl's answer was good: no second request";
  EXPECT_EQ(posts[0]["method"], "POST");
  EXPECT_EQ(test_support::HeaderValue(posts[0], "Vod-Access-Businessid"), "pc_qzp");
  const json sent = json::parse(posts[0]["body"].get<std::string>());
  EXPECT_EQ(sent["version"], "3.1.0.4");
  EXPECT_EQ(sent["report_data"], R"({"channel_id":5})");
  EXPECT_TRUE(sent["env_info"].is_object());
}

TEST_F(SelfUpdateTest, IsNeedSelfUpdate_DebugSwitchAsksTheTestHost) {
  // With api_debug_mode set, the request goes to the test host. First that host is the closed base
  // and the call fails, though a back end answers at the production base. After the two bases are
  // swapped, the same reply is reached.
  ASSERT_TRUE(utils::WriteRegQword(platform::HKEY_CURRENT_USER,
                                   ProductEnv::Instance().RegistryKey(0), L"api_debug_mode", 1));
  StartBackend(Description(PolicyReply(1, "https://127.0.0.1/x.exe")));
  EXPECT_FALSE(IsNeedSelfUpdate(config_)) << "the production host was asked";
  env_.emplace_back("MIROLAN_API_TEST_BASE", backend_.base_url());
  env_.emplace_back("MIROLAN_API_BASE", kClosedBase);
  EXPECT_TRUE(IsNeedSelfUpdate(config_));
}

TEST_F(SelfUpdateTest, HttpsUpdate_LandsInAPrivateFolderAndStartsWithExactlyItsSwitch) {
  ServeNewerProgram(backend_root());
  // The back end replaces {base} in the reply with its own base URL, as the SelfUpdateUrl check
  // below shows.
  StartTlsBackend(Description(PolicyReply(1, "{base}/files/newer.exe")));
  ASSERT_TRUE(IsNeedSelfUpdate(config_));
  ASSERT_EQ(SelfUpdateUrl(), backend_.Url("/files/newer.exe"));
  ASSERT_TRUE(Update());

  const fs::path file = SelfUpdateFile();
  const fs::path folder = file.parent_path();
  EXPECT_EQ(folder.parent_path(), dir_ / "tmp");
  EXPECT_EQ(folder.filename().string().rfind("mirolan-update-", 0), 0u);
  EXPECT_EQ(impl_test::ModeOf(folder), 0700u);
  const std::string name = file.filename().string();
  ASSERT_EQ(name.rfind("mirolan_installer_", 0), 0u) << name;
  ASSERT_GE(name.size(), std::string("mirolan_installer_0.exe").size());
  // 18 is the length of mirolan_installer_ and 4 that of .exe. For mirolan_installer_12.exe (24
  // characters) this takes 2 characters from index 18, giving "12".
  const std::string number = name.substr(18, name.size() - 18 - 4);
  EXPECT_EQ(name.substr(name.size() - 4), ".exe");
  // The number must be 1 to 4 decimal digits.
  EXPECT_TRUE(!number.empty() && number.size() <= 4 &&
              number.find_first_not_of("0123456789") == std::string::npos)
      << name;
  EXPECT_EQ(impl_test::ModeOf(file), 0700u);
  EXPECT_EQ(impl_test::ReadFile(file), impl_test::ReadFile(MIROLAN_STORE_STANDIN));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
      << "nothing but the program in its folder";

  // Set just before the start: full_install_ must not appear among the new program's arguments.
  config_.full_install_ = true;  // options of this run are not passed on
  ASSERT_TRUE(RunNewInstaller());
  const std::vector<json> starts = WaitForStoreRecords(dir_ / "starts.jsonl", 1);
  ASSERT_EQ(starts.size(), 1u);
  // argv[0] is the downloaded file's path, and the only switch is --disable-self-update 1.
  EXPECT_EQ(starts[0]["argv"],
            json::array({file.string(), "--disable-self-update", "1"}));
  EXPECT_EQ(starts[0]["program"], name);
}

TEST_F(SelfUpdateTest, Update_PlainHttpIsRefusedWithoutTheSetting) {
  ServeNewerProgram(backend_root());
  StartBackend(Description(PolicyReply(1, "{base}/files/newer.exe")));
  // The policy check accepts an http URL; only Update applies the insecure-HTTP rule.
  ASSERT_TRUE(IsNeedSelfUpdate(config_)) << "an http url is a web url";
  EXPECT_FALSE(Update());
  EXPECT_FALSE(RunNewInstaller());
  // The refusal comes before any request: no folder, one log line naming the URL, and no start
  // record.
  EXPECT_TRUE(RequestsFor("/files/newer.exe").empty()) << "nothing was downloaded";
  EXPECT_TRUE(UpdateFolders().empty());
  const std::vector<std::string> lines = LogLines("Update");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "refused insecure download url: " + backend_.Url("/files/newer.exe"));
  EXPECT_FALSE(fs::exists(dir_ / "starts.jsonl"));
}

TEST_F(SelfUpdateTest, Update_PlainHttpWithTheSettingRuns) {
  AllowInsecure();
  ServeNewerProgram(backend_root());
  StartBackend(Description(PolicyReply(1, "{base}/files/newer.exe")));
  ASSERT_TRUE(IsNeedSelfUpdate(config_));
  ASSERT_TRUE(Update());
  ASSERT_TRUE(RunNewInstaller());
  const std::vector<json> starts = WaitForStoreRecords(dir_ / "starts.jsonl", 1);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(Arguments(starts[0]), (std::vector<std::string>{"--disable-self-update", "1"}));
}

TEST_F(SelfUpdateTest, Update_HttpsNeverFollowsARedirectDownToHttp) {
  // A second, plain back end serves the real file, and the TLS back end answers the download path
  // with a redirect to it.
  ServeNewerProgram(dir_ / "plain");
  ASSERT_TRUE(other_backend_.Start(dir_ / "plain", json::object()));
  json extra;
  extra["redirects"]["/files/newer.exe"] = {{"to", other_backend_.Url("/files/newer.exe")}};
  StartTlsBackend(Description(PolicyReply(1, "{base}/files/newer.exe"), extra));
  AllowInsecure();  // even so: what starts over TLS stays on TLS
  ASSERT_TRUE(IsNeedSelfUpdate(config_));
  EXPECT_FALSE(Update());
  EXPECT_FALSE(RunNewInstaller());
  EXPECT_TRUE(UpdateFolders().empty());
  // The plain back end must never have been asked for the file; the failed download logs one line.
  for (const json& request : other_backend_.Requests()) {
    EXPECT_NE(request.value("path", ""), "/files/newer.exe") << "the http target was fetched";
  }
  const std::vector<std::string> lines = LogLines("Update");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("http download fail, error_code: ", 0), 0u) << lines[0];
}

TEST_F(SelfUpdateTest, Update_FailsOverBothTransportsAndLeavesNothing) {
  AllowInsecure();
  StartBackend(Description(PolicyReply(1, "{base}/files/missing.exe")));
  ASSERT_TRUE(IsNeedSelfUpdate(config_));
  EXPECT_FALSE(Update());
  EXPECT_FALSE(RunNewInstaller());
  // Each transport asks once for the missing file, yet only one line is logged, carrying the final
  // 404.
  EXPECT_EQ(RequestsFor("/files/missing.exe", 2).size(), 2u) << "libcurl, then the fallback";
  EXPECT_TRUE(UpdateFolders().empty());
  EXPECT_EQ(LogLines("Update"),
            (std::vector<std::string>{"http download fail, error_code: 0, http_code: 404"}));
}

TEST_F(SelfUpdateTest, Update_FallbackDownloadAfterALibcurlFailure) {
  AllowInsecure();
  const std::string script = "#!/bin/sh\nexit 0\n";
  json extra;
  // The download path answers libcurl with 500 and the fallback with the script. A download saved
  // by the fallback logs nothing and still gets mode 0700, alone in its folder.
  extra["replies"]["/dl/newer.exe"] =
      json::array({{{"status", 500}, {"body", "busy"}},
                   {{"status", 200}, {"body", script}, {"content_type", "application/octet-stream"}}});
  StartBackend(Description(PolicyReply(1, "{base}/dl/newer.exe"), extra));
  ASSERT_TRUE(IsNeedSelfUpdate(config_));
  ASSERT_TRUE(Update());
  EXPECT_EQ(impl_test::ReadFile(SelfUpdateFile()), script);
  EXPECT_EQ(impl_test::ModeOf(SelfUpdateFile()), 0700u);
  EXPECT_EQ(std::distance(fs::directory_iterator(SelfUpdateFile().parent_path()),
                          fs::directory_iterator()),
            1);
  EXPECT_TRUE(LogLines("Update").empty());
}

TEST_F(SelfUpdateTest, RunNewInstaller_AFileThatIsNoProgramFailsAndIsRemoved) {
  AllowInsecure();
  // Text that is no program downloads fine; the failure comes only at the start.
  Serve("newer.exe", "this is no program");
  StartBackend(Description(PolicyReply(1, "{base}/files/newer.exe")));
  ASSERT_TRUE(IsNeedSelfUpdate(config_));
  ASSERT_TRUE(Update());
  ASSERT_EQ(UpdateFolders().size(), 1u);
  // The failed start removes the folder, so a second call has nothing to start.
  EXPECT_FALSE(RunNewInstaller());
  EXPECT_TRUE(UpdateFolders().empty());
  EXPECT_FALSE(RunNewInstaller()) << "nothing left to start";
  // The failed start is logged once, with its cause.
  const std::vector<std::string> lines = LogLines("RunNewInstaller");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("start ", 0), 0u) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" fail, error 193: Exec format error")) << lines[0];
}

TEST_F(SelfUpdateTest, Update_EachDownloadGetsAFolderOfItsOwn) {
  AllowInsecure();
  ServeNewerProgram(backend_root());
  StartBackend(Description(PolicyReply(1, "{base}/files/newer.exe")));
  ASSERT_TRUE(IsNeedSelfUpdate(config_));
  ASSERT_TRUE(Update());
  const fs::path first = SelfUpdateFile();
  // A second Update replaces the first download: the earlier folder is removed and only the new
  // one remains.
  ASSERT_TRUE(Update());
  EXPECT_NE(SelfUpdateFile().parent_path(), first.parent_path());
  EXPECT_FALSE(fs::exists(first.parent_path())) << "the earlier, unused download is dropped";
  EXPECT_EQ(UpdateFolders().size(), 1u);
}

// A stop ends the policy request and the download under way (both transports take the flag):
// the download is dropped, said in the log, and nothing can be started.
TEST_F(SelfUpdateTest, Stop_EndsTheExchangeDropsTheDownloadAndStartsNothing) {
  AllowInsecure();
  ServeNewerProgram(backend_root());
  // 2 << 20 is 2 MiB and 64 << 10 is 64 KiB per second, so the download would take 32 s: half a
  // minute.
  fs::resize_file(backend_root() / "files" / "newer.exe", 2 << 20);
  StartBackend(Description(PolicyReply(1, "{base}/files/newer.exe"),
                           {{"file_rates", {{"newer.exe", 64 << 10}}}}));
  {
    // A flag that is already set ends the check before any reply is judged: false, with one log
    // line.
    const std::atomic<bool> stopped{true};
    EXPECT_FALSE(IsNeedSelfUpdate(config_, &stopped));
    EXPECT_EQ(TakeLogLines("IsNeedSelfUpdate"),
              (std::vector<std::string>{"self update check stopped"}));
  }
  // Asked again without a flag, so the URL the Update below needs is stored.
  ASSERT_TRUE(IsNeedSelfUpdate(config_));
  std::atomic<bool> stop{false};
  // Sets the flag about a second into the download.
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    stop = true;
  });
  const auto began = std::chrono::steady_clock::now();
  const bool updated = Update(&stop);
  const auto took = std::chrono::steady_clock::now() - began;
  stopper.join();
  EXPECT_FALSE(updated);
  // Ten seconds leaves room for a slow stop and is still far below the 32 s of the full download.
  EXPECT_LT(took, std::chrono::seconds(10)) << "the download (half a minute) was waited for";
  EXPECT_EQ(LogLines("Update"),
            (std::vector<std::string>{"self update stopped, the download is dropped"}));
  EXPECT_TRUE(UpdateFolders().empty());
  EXPECT_FALSE(RunNewInstaller());
  EXPECT_FALSE(fs::exists(dir_ / "starts.jsonl"));
}

// What earlier self-updates left is cleared by the next run: a folder of ours that nobody claims
// and that holds a partial download, or a complete one (a newer installer) from which no
// program runs any more. A claimed folder, a newer installer that runs from its folder, a
// folder made a moment ago and anything not ours stay.
TEST_F(SelfUpdateTest, ClearAbandonedDownloads_RemovesOnlyWhatNobodyClaimsOrRuns) {
  const fs::path tmp = dir_ / "tmp";
  // Makes a folder under tmp with mode 0700, the mode Update gives its own folders.
  auto folder = [&](const std::string& name) {
    fs::create_directories(tmp / name);
    ::chmod((tmp / name).c_str(), 0700);
    return tmp / name;
  };
  const fs::path partial = folder("mirolan-update-aaaaaa");
  impl_test::WriteFile(partial / "mirolan_installer_1.exe", "part of it", 0600);
  const fs::path claimed = folder("mirolan-update-bbbbbb");
  impl_test::WriteFile(claimed / "mirolan_installer_2.exe", "part of it", 0600);
  const fs::path complete = folder("mirolan-update-cccccc");
  impl_test::WriteFile(complete / "mirolan_installer_3.exe", "#!/bin/sh\n", 0700);
  const fs::path running = folder("mirolan-update-hhhhhh");
  // A copy of /bin/sleep running from its folder stands for a newer installer that still runs;
  // end_with_parent ends it with the test process.
  fs::copy_file("/bin/sleep", running / "mirolan_installer_4.exe");
  platform::LaunchOptions sleep;
  sleep.program = running / "mirolan_installer_4.exe";
  sleep.arguments = {"600"};
  sleep.end_with_parent = true;
  platform::Process newer;
  ASSERT_EQ(newer.Start(sleep), 0u);
  const test_support::WatchedProcess ended_with_the_test(newer.pid());
  const fs::path young = folder("mirolan-update-dddddd");
  const fs::path old = folder("mirolan-update-eeeeee");
  // Backdated five minutes, this empty folder is old enough to be cleared, unlike the young one
  // made just now.
  fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::minutes(5));
  const fs::path other = folder("mirolan-update-ffffff-not-ours");
  impl_test::WriteFile(other / "x", "x", 0600);
  // A link named like our folders and pointing at partial must stay a link, even though its target
  // is removed.
  fs::create_directory_symlink(partial, tmp / "mirolan-update-gggggg");

  // The claim lasts to the end of the test and keeps the claimed folder.
  const self_update::FolderClaim claim(claimed);
  // partial, old and complete are removed; claimed, running, young, other and the link stay.
  EXPECT_EQ(self_update::ClearAbandonedDownloads(), 3u);
  for (const fs::path& removed : {partial, old, complete}) {
    EXPECT_FALSE(fs::exists(removed)) << removed;
  }
  for (const fs::path& kept : {claimed, running, young, other}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  EXPECT_TRUE(fs::is_symlink(tmp / "mirolan-update-gggggg"));
  newer.Kill(SIGKILL);
  ASSERT_TRUE(newer.Wait());
  // Once the sleep process is killed and reaped, no program runs from its folder any more, so the
  // next pass removes that folder alone.
  EXPECT_EQ(self_update::ClearAbandonedDownloads(), 1u) << "the newer installer has ended";
  EXPECT_FALSE(fs::exists(running));
}

}  // namespace
}  // namespace tool_test
