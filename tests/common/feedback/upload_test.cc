// Upload and CopyToClipboard without a back end or a display: what reaches the log, and that
// the archive never stays behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/feedback/diagnosis.h"
#include "common/log/logger.h"
#include "platform/base/wide.h"
#include "tests/support/diagnosis_machine/diagnosis_machine.h"
#include "tests/support/test_util/scoped_env.h"

namespace feedback_test {
namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::WriteFile;

// Each test gets a fresh machine folder and a logger writing test.log in its log subfolder.
class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(machine_.dir().empty());
    Logger::Instance().OpenIn(machine_.dir() / "log", "test");
  }
  void TearDown() override { Logger::Instance().Close(); }
  // Closes the logger before reading test.log, so the text read is what the logger has finished
  // writing.
  std::string Log() {
    Logger::Instance().Close();
    return ReadFile(machine_.dir() / "log" / "test.log");
  }

  test_support::DiagnosisMachine machine_;
  // Nothing listens there: every transfer is refused at once.
  test_support::ScopedEnv api_base_{"MIROLAN_API_BASE", "http://127.0.0.1:1"};
};

// A key is sent only as a plain relative path. Keys with "..", doubled, leading or trailing
// slashes, '?', '&', '#', spaces, percent escapes or nothing at all are refused and logged as
// refused. Allowed keys reach the closed port and fail with curl code 7 and HTTP code 0.
TEST_F(UploadTest, KeysThatAreNotPlainPathsAreRefusedBeforeAnyTransfer) {
  struct Case {
    const char* key;
    bool sent;
  };
  for (const Case& c :
       {Case{"mirolan/diagnosis/2024/05/06/0a1b/123.7z", true}, Case{"a_b-c.d", true},
        Case{"a/../b.7z", false}, Case{"a//b", false}, Case{"/a", false}, Case{"a/", false},
        Case{"a?x=1", false}, Case{"a&remote_path=b", false}, Case{"a#b", false},
        Case{"a b", false}, Case{"a%2fb", false}, Case{"", false}}) {
    SCOPED_TRACE(c.key);
    // The logger is reopened each round because Log() closed it. test.log is removed after reading
    // so each case sees only its own lines.
    Logger::Instance().OpenIn(machine_.dir() / "log", "test");
    const fs::path archive = machine_.dir() / "a.7z";
    WriteFile(archive, "7z");
    Upload(c.key, platform::WideFromPath(archive));
    // The archive is removed whether the key was refused or the transfer failed.
    EXPECT_FALSE(fs::exists(archive)) << "deleted whatever happened";
    const std::string log = Log();
    fs::remove(machine_.dir() / "log" / "test.log");
    EXPECT_EQ(log.find("Upload: upload diagnosis fail, error code [7], http code [0]") !=
                  std::string::npos,
              c.sent)
        << log;
    EXPECT_EQ(log.find("upload diagnosis refused") != std::string::npos, !c.sent) << log;
  }
}

// Neither a missing file nor an empty path gets as far as an upload attempt, so no "Upload:" line
// is logged.
TEST_F(UploadTest, NoArchiveNoTransfer) {
  Upload("a/b.7z", platform::WideFromPath(machine_.dir() / "missing.7z"));
  Upload("a/b.7z", L"");
  EXPECT_EQ(Log().find("Upload:"), std::string::npos);
}

// With no display the clipboard text goes to stdout followed by a newline. The log gets the same
// text with its newlines replaced by spaces.
TEST_F(UploadTest, WithoutADisplayTheClipboardTextGoesToTheLog) {
  testing::internal::CaptureStdout();
  CopyToClipboard("mirolan/diagnosis/k.7z", "state-0-code-0-d0-0-d1-0-d2-0-d3-0");
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string text =
      "Diagnosis Path: mirolan/diagnosis/k.7z\nChannel Id: "
      "2000\nstate-0-code-0-d0-0-d1-0-d2-0-d3-0";
  EXPECT_EQ(out, text + "\n");
  EXPECT_NE(Log().find("diagnosis summary: Diagnosis Path: mirolan/diagnosis/k.7z Channel Id: "
                       "2000 state-0-code-0-d0-0-d1-0-d2-0-d3-0\n"),
            std::string::npos);
}

}  // namespace
}  // namespace feedback_test
