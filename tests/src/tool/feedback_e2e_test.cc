// The feedback action end to end, on a private X server: the join page goes to the desktop's
// opener (a recording stand-in in PATH), the diagnosis package of a prepared machine root goes
// to the real mirolan-backend, which the test unpacks with the archive layer, and the clipboard
// text is read back from the display by another program (xclip), as a user's paste would.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/feedback/diagnosis.h"
#include "common/log/logger.h"
#include "common/sysinfo/machine_guid.h"
#include "src/global_config/run_state.h"
#include "src/tool/feedback.h"
#include "tests/support/backend_process/backend_process.h"
#include "tests/support/diagnosis_machine/diagnosis_machine.h"
#include "tests/support/test_certs/test_certs.h"
#include "tests/support/test_util/scoped_env.h"
#include "tests/support/ui_display/ui_display.h"

namespace tool_test {
namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::WriteFile;

constexpr char kLink[] = "https://group.example/join?g=604871235";

class FeedbackE2eTest : public test_support::UiTest {
 protected:
  void SetUp() override {
    test_support::UiTest::SetUp();
    ASSERT_FALSE(machine_.dir().empty());
    expected_ = machine_.Prepare(false);
    machine_.InstallArchiveLibrary();
    fs::create_directories(backend_root());
    ASSERT_TRUE(backend_.Start(backend_root(), nlohmann::json::object()));
    api_base_.emplace("MIROLAN_API_BASE", backend_.base_url());
    // The desktop's opener writes down what it was asked to open, in opened_file() beside its
    // own folder.
    const fs::path opener = machine_.dir() / "bin" / "xdg-open";
    WriteFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"${0%/*}/../opened.txt\"\n");
    fs::permissions(opener, fs::perms::owner_all);
    path_.emplace("PATH", (machine_.dir() / "bin").string() + ":" + std::getenv("PATH"));
    // The installer's own log, which the package takes as "[temp-install]mirolan_install.log".
    Logger::Instance().Open("mirolan_install");
    run_.ui_state_.store(2);
    run_.RecordError(2, {12, 0, 404, 0});
    mirolan::SetFeedbackRunState(&run_);
  }
  void TearDown() override {
    mirolan::SetFeedbackRunState(nullptr);
    Logger::Instance().Close();
  }

  fs::path backend_root() const { return machine_.dir() / "backend"; }
  fs::path opened_file() const { return machine_.dir() / "opened.txt"; }
  // The opener's line is whole: the file exists from the shell's redirection on, before the
  // line is in it.
  bool OpenedPageRecorded() const { return ReadFile(opened_file()).ends_with("\n"); }
  std::string InstallerLog() const { return ReadFile(machine_.TempDir0() / "mirolan_install.log"); }

  std::vector<nlohmann::json> Uploads(size_t at_least) const {
    std::vector<nlohmann::json> uploads;
    for (const auto& request : backend_.Requests(at_least)) {
      if (request["path"] == "/upload/callback_log") uploads.push_back(request);
    }
    return uploads;
  }

  // The clipboard as another program on the display reads it; this process owns the selection
  // and answers from its main loop, which runs meanwhile.
  std::string PasteFromDisplay() {
    std::atomic<bool> done{false};
    test_support::ProgramOutput output;
    std::thread reader([&] {
      output = test_support::RunOnDisplay({"xclip", "-o", "-selection", "clipboard"});
      done = true;
    });
    test_support::PumpUntil([&] { return done.load(); }, std::chrono::seconds(20));
    reader.join();
    EXPECT_EQ(output.code, 0);
    return output.out;
  }

  // Another program takes the clipboard with `text`: xclip keeps it from the background until
  // someone else takes it (its output goes elsewhere, so the run here ends at once).
  void OfferFromAnotherProgram(const std::string& text) {
    const fs::path file = machine_.dir() / "other.txt";
    WriteFile(file, text);
    EXPECT_EQ(test_support::RunOnDisplay(
                  {"sh", "-c", "exec xclip -i -selection clipboard \"$0\" >/dev/null 2>&1",
                   file.string()})
                  .code,
              0);
  }

  test_support::DiagnosisMachine machine_;
  std::set<std::string> expected_;
  test_support::BackendProcess backend_{MIROLAN_BACKEND_BIN};
  std::optional<test_support::ScopedEnv> api_base_;
  std::optional<test_support::ScopedEnv> path_;
  mirolan::RunState run_;
};

TEST_F(FeedbackE2eTest, PackageReachesTheBackEndAndTheKeyTheClipboard) {
  OfferFromAnotherProgram("another program's text");
  ASSERT_EQ(PasteFromDisplay(), "another program's text");

  // The day may turn during the action.
  const std::string day_before = TodayString();
  mirolan::DoFeedback(kLink, true);
  const std::string day_after = TodayString();

  const auto uploads = Uploads(1);
  ASSERT_EQ(uploads.size(), 1u);
  const std::string key = uploads[0]["query"]["remote_path"];
  EXPECT_EQ(uploads[0]["status"], 200);
  ASSERT_TRUE(std::regex_match(
      key, std::regex(R"(mirolan/diagnosis/\d{4}/\d{2}/\d{2}/[0-9a-f]{32}/\d+\.7z)")))
      << key;
  EXPECT_TRUE(key.substr(18, 10) == day_before || key.substr(18, 10) == day_after) << key;
  EXPECT_EQ(key.substr(29, 32), GetMachineGuid());
  ASSERT_EQ(uploads[0]["parts"].size(), 3u);

  // The stored package holds exactly what the sources select.
  const fs::path unpacked = machine_.Unpack(backend_root() / "uploads" / key);
  EXPECT_EQ(test_support::FileNames(unpacked), expected_);
  EXPECT_NE(ReadFile(unpacked / "[temp-install]mirolan_install.log").find("install"),
            std::string::npos);
  EXPECT_NE(ReadFile(unpacked / "diagnosis.log").find("\r\nGUID: " + GetMachineGuid() + "\r\n"),
            std::string::npos);

  // Nothing stays behind locally: no archive, no staging folder.
  for (const auto& entry : fs::directory_iterator(machine_.TempDir0())) {
    EXPECT_EQ(entry.path().filename().string().rfind("MirolanDiagnosis", 0), std::string::npos)
        << entry.path();
  }

  EXPECT_EQ(PasteFromDisplay(),
            "Diagnosis Path: " + key + "\nChannel Id: 2000\nstate-2-code-2-d0-12-d1-0-d2-404-d3-0");
  test_support::PumpUntil([&] { return OpenedPageRecorded(); });
  EXPECT_EQ(ReadFile(opened_file()), std::string(kLink) + "\n");
  EXPECT_EQ(InstallerLog().find("upload diagnosis fail"), std::string::npos);
}

TEST_F(FeedbackE2eTest, UntickedDiagnosisOnlyOpensTheJoinPage) {
  OfferFromAnotherProgram("kept");
  mirolan::DoFeedback(kLink, false);
  test_support::PumpUntil([&] { return OpenedPageRecorded(); });
  EXPECT_EQ(ReadFile(opened_file()), std::string(kLink) + "\n");
  EXPECT_EQ(PasteFromDisplay(), "kept");
  // The next ticked action is the first package the back end sees.
  mirolan::DoFeedback(kLink, true);
  EXPECT_EQ(Uploads(1).size(), 1u);
}

// Without a desktop opener the join page cannot be opened: the log says so, by the link's kind
// only (the link comes from outside), and the package still goes.
TEST_F(FeedbackE2eTest, JoinPageWithoutAnOpenerIsLogged) {
  fs::remove(machine_.dir() / "bin" / "xdg-open");
  path_.reset();
  path_.emplace("PATH", (machine_.dir() / "bin").string());
  mirolan::DoFeedback(kLink, true);
  EXPECT_EQ(Uploads(1).size(), 1u);
  Logger::Instance().Close();
  EXPECT_NE(InstallerLog().find("StartUnwaited: start the feedback link's opener fail, error "
                                "1155: no opener (xdg-open) found"),
            std::string::npos)
      << InstallerLog();
  EXPECT_EQ(InstallerLog().find(kLink), std::string::npos) << "the link is not echoed";
}

TEST_F(FeedbackE2eTest, RefusedUploadIsLoggedAndTheKeyStillOnTheClipboard) {
  backend_.Stop();
  ASSERT_TRUE(backend_.Start(backend_root(), nlohmann::json::object(), {"--max-upload", "64"}));
  api_base_.reset();
  api_base_.emplace("MIROLAN_API_BASE", backend_.base_url());

  mirolan::DoFeedback(kLink, true);

  const auto uploads = Uploads(1);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0]["status"], 413);
  const std::string key = uploads[0]["query"]["remote_path"];
  EXPECT_FALSE(fs::exists(backend_root() / "uploads" / key));
  Logger::Instance().Close();
  EXPECT_NE(InstallerLog().find("Upload: upload diagnosis fail, error code [0], http code [413]"),
            std::string::npos)
      << InstallerLog();
  EXPECT_EQ(PasteFromDisplay().rfind("Diagnosis Path: " + key + "\n", 0), 0u);
}

// Over https the back end's certificate is checked: a back end the installer cannot verify
// gets nothing, one signed by a trusted authority gets the package.
TEST_F(FeedbackE2eTest, UploadOverHttpsVerifiesTheBackEnd) {
  const auto certs = test_support::MakeTestCerts(machine_.dir() / "certs");
  struct Case {
    const char* name;
    const std::string* cert;
    const std::string* key;
    bool stored;
  };
  for (const Case& c : {Case{"untrusted", &certs.untrusted_cert, &certs.untrusted_key, false},
                        Case{"wrong name", &certs.wrong_name_cert, &certs.wrong_name_key, false},
                        Case{"trusted", &certs.server_cert, &certs.server_key, true}}) {
    SCOPED_TRACE(c.name);
    const fs::path root = machine_.dir() / (std::string("tls-") + c.name);
    fs::create_directories(root);
    test_support::BackendProcess tls_backend{MIROLAN_BACKEND_BIN};
    ASSERT_TRUE(tls_backend.Start(root, nlohmann::json::object(),
                                  {"--tls-cert", *c.cert, "--tls-key", *c.key}));
    test_support::ScopedEnv base("MIROLAN_API_BASE", tls_backend.base_url());
    test_support::ScopedEnv bundle("MIROLAN_CA_BUNDLE", certs.ca_cert);

    mirolan::DoFeedback(kLink, true);

    const std::string paste = PasteFromDisplay();
    ASSERT_EQ(paste.rfind("Diagnosis Path: ", 0), 0u) << paste;
    const std::string key = paste.substr(16, paste.find('\n') - 16);
    EXPECT_EQ(fs::is_regular_file(root / "uploads" / key), c.stored) << key;
    Logger::Instance().Close();
    EXPECT_EQ(InstallerLog().find("upload diagnosis fail, error code [") != std::string::npos,
              !c.stored);
    fs::remove(machine_.TempDir0() / "mirolan_install.log");
    Logger::Instance().Open("mirolan_install");
  }
}

}  // namespace
}  // namespace tool_test
