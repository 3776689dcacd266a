// The pure rules of the diagnosis package: version folders, log-file names, key, archive name,
// summary, clipboard text and the machine summary file's lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

#include "common/feedback/diagnosis.h"
#include "common/feedback/diagnosis_log.h"
#include "common/feedback/log_sources.h"
#include "platform/host/display_devices.h"
#include "tests/support/test_util/temp_dir.h"

namespace feedback_test {
namespace {

// The cases expect true only for exactly four dot-separated runs of digits with nothing before or
// after. A leading space, a fifth field, an empty field, a trailing letter, a 'v' prefix, bytes
// outside ASCII in the last field and the empty name all fail, while zeros and multi-digit fields
// pass.
TEST(DiagnosisNamesTest, IsVersionName_WholeNameOfFourNumbers) {
  struct Case {
    const char* name;
    bool version;
  };
  for (const Case& c : {Case{"1.2.3.4", true}, Case{"10.0.2000.15", true}, Case{"0.0.0.0", true},
                        Case{"1.2.3", false}, Case{"v1.2.3.4", false}, Case{"1.2.3.4a", false},
                        Case{"1.2.3.4.5", false}, Case{"1..3.4", false}, Case{"", false},
                        Case{"1.2.3.\xd9\xa4", false}, Case{" 1.2.3.4", false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsVersionName(c.name), c.version);
  }
}

// Eight threads ask about the same name at once. Each thread writes only its own slot of answers,
// so no lock is needed. A -1 left in a slot would show a thread that never stored an answer, and
// every slot must read 1.
TEST(DiagnosisNamesTest, IsVersionName_ConcurrentFirstUseAgrees) {
  std::vector<std::thread> threads;
  std::vector<int> answers(8, -1);
  for (size_t i = 0; i < answers.size(); ++i) {
    threads.emplace_back([&answers, i] { answers[i] = IsVersionName("4.3.2.1") ? 1 : 0; });
  }
  for (auto& thread : threads) thread.join();
  for (int answer : answers) EXPECT_EQ(answer, 1);
}

// Matching is case-sensitive and anchored at the name's ends. ".log" and ".xlog" must end the name
// and "logcatd" and "tombstone_" must start it. So "a.log.1" and "my_logcatd" fail, while the bare
// ".log" and the bare "logcatd" count.
TEST(DiagnosisNamesTest, LogFileNames_ExactLetterCase) {
  struct Case {
    const char* name;
    bool log;
  };
  for (const Case& c : {Case{"a.log", true}, Case{"trace.xlog", true}, Case{"logcatd_1.txt", true},
                        Case{"tombstone_00", true}, Case{"logcatd", true}, Case{".log", true},
                        Case{"app.LOG", false}, Case{"a.Log", false}, Case{"a.log.1", false},
                        Case{"Tombstone_00", false}, Case{"LOGCATD", false},
                        Case{"my_logcatd", false}, Case{"readme.txt", false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(diagnosis::IsLogFileName(c.name), c.log);
  }
}

// The key is joined from "mirolan/diagnosis/", the date, the machine id and the timestamp plus
// ".7z". The summary labels each detail code with its index, so the detail -1 gives the double
// dash in "d1--1".
TEST(DiagnosisNamesTest, KeySummaryAndClipboardText) {
  EXPECT_EQ(DiagnosisRemoteKey("2024/05/06", "0123456789abcdef0123456789abcdef", 17149567891234567),
            "mirolan/diagnosis/2024/05/06/0123456789abcdef0123456789abcdef/17149567891234567.7z");
  ErrorRecord record;
  record.error_code = 2;
  record.detail_codes = {12, -1, 404, 0};
  EXPECT_EQ(DiagnosisSummary(2, record), "state-2-code-2-d0-12-d1--1-d2-404-d3-0");
  EXPECT_EQ(DiagnosisClipboardText("k/1.7z", 2000, "state-0-code-0-d0-0-d1-0-d2-0-d3-0"),
            "Diagnosis Path: k/1.7z\nChannel Id: 2000\nstate-0-code-0-d0-0-d1-0-d2-0-d3-0");
}

// TodayString must be four-digit year, two-digit month and two-digit day, separated by slashes, so
// single-digit months and days are zero-padded.
TEST(DiagnosisNamesTest, TodayAndTimeStamp) {
  EXPECT_TRUE(std::regex_match(TodayString(), std::regex(R"(\d{4}/\d{2}/\d{2})"))) << TodayString();
  // 100 ns units since 1970: after 2020-01-01 (15778368000000000) and rising.
  const int64_t first = DiagnosisTimeStamp();
  EXPECT_GT(first, int64_t{15778368000000000});
  EXPECT_GE(DiagnosisTimeStamp(), first);
}

// Each fact becomes one CRLF-terminated line. The GPU heading stands alone, followed by one line
// per adapter name. system_version is written under the "windows version" label.
TEST(DiagnosisNamesTest, DiagnosisLogLines) {
  diagnosis::DiagnosisFacts facts;
  facts.cpu_brand = "Test CPU @ 3.00GHz";
  facts.system_version = "6.1.0";
  facts.gpus = {"A Card", "B Card"};
  facts.main_version = "1.0.0.0";
  facts.mirolan_version = "5.2.1.3";
  facts.image_version = "1.0.0.0";
  facts.kvex_version = "2.0.0.1";
  facts.machine_id = "0123456789abcdef0123456789abcdef";
  facts.channel_id = 4000;
  EXPECT_EQ(diagnosis::DiagnosisLogText(facts),
            "CPU: Test CPU @ 3.00GHz\r\n"
            "windows version: 6.1.0\r\n"
            "GPU: \r\n"
            "A Card\r\n"
            "B Card\r\n"
            "MainVersion: 1.0.0.0\r\n"
            "MirolanVersion: 5.2.1.3\r\n"
            "ImageVersion: 1.0.0.0\r\n"
            "KvexVersion: 2.0.0.1\r\n"
            "GUID: 0123456789abcdef0123456789abcdef\r\n"
            "ChannelId: 4000\r\n");
  // With no adapters the empty GPU heading is still written, directly followed by the MainVersion
  // line.
  facts.gpus.clear();
  EXPECT_NE(diagnosis::DiagnosisLogText(facts).find("GPU: \r\nMainVersion: "), std::string::npos);
}

// DisplayAdapterNames reads a fake device tree in a temporary folder, where each address folder
// holds class, vendor and device files.
TEST(DiagnosisNamesTest, GpuLinesAreTheDistinctAdapterNamesSorted) {
  test_support::TempDir dir("mirolan-pci");
  ASSERT_FALSE(dir.path().empty());
  const auto device = [&](const std::string& address, const std::string& klass,
                          const std::string& vendor, const std::string& id) {
    std::filesystem::create_directories(dir.path() / address);
    std::ofstream(dir.path() / address / "class") << klass << "\n";
    std::ofstream(dir.path() / address / "vendor") << vendor << "\n";
    std::ofstream(dir.path() / address / "device") << id << "\n";
  };
  // The two cards at different addresses have the same vendor and device, so they must yield one
  // name. Class 0x038000 counts as a display device as well as 0x030000.
  device("0000:01:00.0", "0x030000", "0x10de", "0x2504");
  device("0000:02:00.0", "0x030000", "0x10de", "0x2504");  // a second card of the same model
  device("0000:00:02.0", "0x038000", "0x8086", "0x9bc4");
  device("0000:00:1f.3", "0x040300", "0x8086", "0x06c8");  // audio: not a display device
  const auto names = platform::DisplayAdapterNames(dir.path());
  // Four devices give two names: the duplicate card is merged and the audio device is dropped.
  ASSERT_EQ(names.size(), 2u);
  // The names are sorted, so the 0x8086 adapter's name comes before the 0x10de one.
  EXPECT_EQ(names[0].rfind("Intel Corporation", 0), 0u) << names[0];
  EXPECT_EQ(names[1].rfind("NVIDIA", 0), 0u) << names[1];
}

}  // namespace
}  // namespace feedback_test
