/*
 * Exercises the resume file that SliceManager keeps beside the data file: its byte layout, the
 * checks that decide whether a saved run may be taken over, and what survives a failed rewrite.
 * Each test writes an index by hand as the magic prefix followed by JSON. It creates the data
 * file, named as the target plus ".surge", at the expected size. It then builds a fresh manager
 * and compares the result code of loadExistSlice, the slice states and the log lines.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "surge/file_util.h"
#include "surge/slice_manager.h"
#include "tests/surge/test_util.h"

namespace {

// 20000000 bytes is above the 15728640-byte single-slice bound of the AUTO policy, so a fresh plan
// cuts it into a 10485760-byte first slice and a 9514240-byte second one.
constexpr int64_t kSize = 20000000;
const char kUrl[] = "http://127.0.0.1:1/file.7z";
const char kRedirect[] = "http://127.0.0.1:1/cdn/file.7z";

class IndexFileTest : public ::testing::Test {
 protected:
  // Each test gets its own folder, log capture and options whose target is Store.7z in that
  // folder; the index lives at the target plus ".surgeindex".
  void SetUp() override {
    options_ = std::make_shared<surge::Options>();
    options_->target_file_path = dir_.File("Store.7z");
    options_->url = kUrl;
    options_->verbose_functor = log_.Functor();
  }

  // Every call builds a new manager, with kRedirect as the redirect address, which matches
  // redirect_url in ValidIndex; each load therefore starts with no slices from an earlier one.
  std::shared_ptr<surge::SliceManager> Manager() {
    return std::make_shared<surge::SliceManager>(options_, kRedirect);
  }

  // A record that passes every check. Its keys are in sorted order and its slices tile 0..kSize-1
  // with no gap. The first slice is full (capacity 10485760 equals its length), the second holds
  // 1000 bytes, and update_time is now.
  nlohmann::json ValidIndex() {
    return {{"content_md5", ""},
            {"file_size", kSize},
            {"redirect_url", kRedirect},
            {"slices",
             {{{"begin", 0}, {"capacity", 10485760}, {"end", 10485759}, {"index", 1}},
              {{"begin", 10485760}, {"capacity", 1000}, {"end", kSize - 1}, {"index", 2}}}},
            {"target_tmp_file_path", options_->target_file_path + ".surge"},
            {"update_time", static_cast<int64_t>(std::time(nullptr))},
            {"url", kUrl}};
  }

  // Prefixes the body with the exact magic bytes, so only the JSON part varies between cases.
  void WriteIndex(const std::string& body) {
    surge_test::WriteFile(options_->target_file_path + ".surgeindex",
                          std::string(surge::kIndexMagic, surge::kIndexMagicSize) + body);
  }

  surge_test::TempDir dir_;
  surge_test::VerboseLog log_;
  std::shared_ptr<surge::Options> options_;
};

TEST_F(IndexFileTest, WrittenFormatIsMagicThenCompactSortedJson) {
  auto manager = Manager();
  manager->setSize(kSize);
  ASSERT_EQ(manager->makeSlices(true), surge::SUCCESSED);
  EXPECT_EQ(manager->indexFilePath(), options_->target_file_path + ".surgeindex");
  ASSERT_TRUE(manager->flushIndexFile());
  std::string bytes = surge_test::ReadFile(manager->indexFilePath());
  // The 29 bytes of magic, the text "SURGE:SEGMENTED-DOWNLOAD(2.0)", come before any JSON.
  ASSERT_GT(bytes.size(), 29u);
  EXPECT_EQ(bytes.substr(0, 29), "SURGE:SEGMENTED-DOWNLOAD(2.0)");
  std::string text = bytes.substr(29);
  // Compact and sorted: written as a parse of it is written back, whatever the paths in it hold
  // (blanks in the temporary folder's name included).
  EXPECT_EQ(text, nlohmann::json::parse(text).dump());
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // A fresh plan records capacity 0 for each slice. Because update_time depends on the clock, only
  // the text before and after it is compared.
  std::string expected_prefix =
      "{\"content_md5\":\"\",\"file_size\":20000000,\"redirect_url\":\"" + std::string(kRedirect) +
      "\",\"slices\":[{\"begin\":0,\"capacity\":0,\"end\":10485759,\"index\":1},"
      "{\"begin\":10485760,\"capacity\":0,\"end\":19999999,\"index\":2}],"
      "\"target_tmp_file_path\":" + nlohmann::json(options_->target_file_path + ".surge").dump() +
      ",\"update_time\":";
  EXPECT_EQ(text.substr(0, expected_prefix.size()), expected_prefix);
  std::string suffix = ",\"url\":\"" + std::string(kUrl) + "\"}";
  EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
}

TEST_F(IndexFileTest, ValidResumeDataIsTakenOver) {
  ASSERT_TRUE(surge::CreateFixedSizeFile(options_->target_file_path + ".surge", kSize));
  WriteIndex(ValidIndex().dump());
  auto manager = Manager();
  ASSERT_EQ(manager->loadExistSlice(kSize, ""), surge::SUCCESSED);
  auto slices = manager->slices();
  ASSERT_EQ(slices.size(), 2u);
  // The capacity of slice 1, 10485760, equals its length 10485759 - 0 + 1, so it counts as
  // complete; slice 2 holds only 1000 of its bytes and waits.
  EXPECT_EQ(slices[0]->status(), surge::SliceStatus::COMPLETED);
  EXPECT_EQ(slices[1]->status(), surge::SliceStatus::IDLE);
  EXPECT_EQ(slices[1]->capacity(), 1000);
  // Bytes on disk in both slices count as downloaded: 10485760 + 1000 = 10486760.
  EXPECT_EQ(manager->getTotalDownloaded(), 10485760 + 1000);
  EXPECT_TRUE(log_.Contains("Load exist slice success.\n"));
  // The table line shows the length 19999999 - 10485760 + 1 = 9514240 and the 1000 bytes already
  // on disk.
  EXPECT_TRUE(log_.Contains("<2> [10485760~19999999] (9514240), Disk: 1000, Buffer: 0\r\n"));
}

// One way to spoil ValidIndex or the options, paired with the code loadExistSlice must then
// return.
struct LoadCase {
  const char* name;
  std::function<void(nlohmann::json&, surge::Options&)> change;
  surge::Result expected;
};

// `count` ranged slices that tile the file, each empty.
nlohmann::json TiledSlices(int64_t count) {
  // All slices but the last share the length kSize / count, and the last runs to kSize - 1 to take
  // the remainder. For example, 65536 slices of 305 bytes leave 11520 extra bytes to the last
  // slice.
  nlohmann::json slices = nlohmann::json::array();
  const int64_t length = kSize / count;
  for (int64_t i = 0; i < count; ++i) {
    const int64_t end = i == count - 1 ? kSize - 1 : (i + 1) * length - 1;
    slices.push_back({{"begin", i * length}, {"capacity", 0}, {"end", end}, {"index", i + 1}});
  }
  return slices;
}

TEST_F(IndexFileTest, EveryCheckRefusesWithItsCode) {
  const std::string data_path = options_->target_file_path + ".surge";
  const LoadCase cases[] = {
      {"valid", [](nlohmann::json&, surge::Options&) {}, surge::SUCCESSED},
      {"expired", [](nlohmann::json& j, surge::Options& o) {
         // The record was saved 100 seconds ago and the lifetime is 10 seconds, so it has expired.
         j["update_time"] = static_cast<int64_t>(std::time(nullptr)) - 100;
         o.tmp_file_expired_time = 10; }, surge::TMP_FILE_EXPIRED},
      {"not expired by default", [](nlohmann::json& j, surge::Options&) {
         // With tmp_file_expired_time left at -1 the age is not checked, so even update_time 0 is
         // accepted.
         j["update_time"] = 0; }, surge::SUCCESSED},
      {"size changed", [](nlohmann::json& j, surge::Options&) { j["file_size"] = kSize + 1; },
       surge::TMP_FILE_EXPIRED},
      {"md5 changed, check off", [](nlohmann::json& j, surge::Options&) {
         j["content_md5"] = "old"; }, surge::SUCCESSED},
      {"md5 changed, check on", [](nlohmann::json& j, surge::Options& o) {
         j["content_md5"] = "old"; o.content_md5_check = true; }, surge::TMP_FILE_EXPIRED},
      {"empty data path", [](nlohmann::json& j, surge::Options&) {
         j["target_tmp_file_path"] = ""; }, surge::TMP_FILE_CANNOT_RW},
      {"data path elsewhere", [](nlohmann::json& j, surge::Options&) {
         j["target_tmp_file_path"] = "/etc/passwd"; }, surge::INVALID_INDEX_FORMAT},
      {"url different", [](nlohmann::json& j, surge::Options&) { j["url"] = "http://x/y"; },
       surge::URL_DIFFERENT},
      {"redirect different", [](nlohmann::json& j, surge::Options&) {
         j["redirect_url"] = "http://other/"; }, surge::REDIRECT_URL_DIFFERENT},
      {"redirect different, check off", [](nlohmann::json& j, surge::Options& o) {
         j["redirect_url"] = "http://other/"; o.redirected_url_check = false; }, surge::SUCCESSED},
      {"index holds a string", [](nlohmann::json& j, surge::Options&) {
         j["slices"][0]["index"] = "1"; }, surge::INVALID_INDEX_FORMAT},
      {"missing member", [](nlohmann::json& j, surge::Options&) { j.erase("url"); },
       surge::INVALID_INDEX_FORMAT},
      {"size is text", [](nlohmann::json& j, surge::Options&) { j["file_size"] = "20000000"; },
       surge::INVALID_INDEX_FORMAT},
      {"gap between slices", [](nlohmann::json& j, surge::Options&) {
         // Slices must join exactly. Skipping one byte or sharing one fails, and so do ranges that
         // miss either end of the file.
         j["slices"][1]["begin"] = 10485761; }, surge::INVALID_INDEX_FORMAT},
      {"overlap", [](nlohmann::json& j, surge::Options&) {
         j["slices"][1]["begin"] = 10485000; }, surge::INVALID_INDEX_FORMAT},
      {"not reaching the end", [](nlohmann::json& j, surge::Options&) {
         j["slices"][1]["end"] = kSize - 2; }, surge::INVALID_INDEX_FORMAT},
      {"past the end", [](nlohmann::json& j, surge::Options&) {
         j["slices"][1]["end"] = kSize; }, surge::INVALID_INDEX_FORMAT},
      {"not from zero", [](nlohmann::json& j, surge::Options&) {
         j["slices"][0]["begin"] = 1; }, surge::INVALID_INDEX_FORMAT},
      {"capacity beyond range", [](nlohmann::json& j, surge::Options&) {
         // Capacity may neither exceed the length of its slice nor be negative.
         j["slices"][1]["capacity"] = kSize; }, surge::INVALID_INDEX_FORMAT},
      {"negative capacity", [](nlohmann::json& j, surge::Options&) {
         j["slices"][0]["capacity"] = -1; }, surge::INVALID_INDEX_FORMAT},
      {"no slices", [](nlohmann::json& j, surge::Options&) {
         j["slices"] = nlohmann::json::array(); }, surge::INVALID_INDEX_FORMAT},
      {"open-ended slice", [](nlohmann::json& j, surge::Options&) {
         // A single slice with end -1 and index 0 has the shape planned for an unknown size, and
         // it is accepted.
         j["slices"] = {{{"begin", 0}, {"capacity", 5}, {"end", -1}, {"index", 0}}}; },
       surge::SUCCESSED},
      {"most slices a resume file may hold", [](nlohmann::json& j, surge::Options&) {
         // 65536 slices is the most accepted; the 65537 of the next case are refused.
         j["slices"] = TiledSlices(65536); }, surge::SUCCESSED},
      {"one slice more", [](nlohmann::json& j, surge::Options&) {
         j["slices"] = TiledSlices(65537); }, surge::INVALID_INDEX_FORMAT},
      {"file beyond 16 MiB", [](nlohmann::json& j, surge::Options&) {
         // 16 << 20 = 16777216 spaces push the file past 16 MiB.
         j["padding"] = std::string(16 << 20, ' '); }, surge::INVALID_INDEX_FORMAT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a data file of the right size, so only its own change can fail the
    // load.
    ASSERT_TRUE(surge::CreateFixedSizeFile(data_path, kSize));
    nlohmann::json j = ValidIndex();
    // The options are copied and put back after the case, so a check switched on or off here does
    // not reach later cases.
    surge::Options saved = *options_;
    c.change(j, *options_);
    WriteIndex(j.dump());
    auto manager = Manager();
    EXPECT_EQ(manager->loadExistSlice(kSize, ""), c.expected);
    // A refused record leaves the manager without slices.
    if (c.expected != surge::SUCCESSED) {
      EXPECT_TRUE(manager->slices().empty());
    }
    *options_ = saved;
  }
}

TEST_F(IndexFileTest, FileLevelFailures) {
  const std::string data_path = options_->target_file_path + ".surge";
  auto manager = Manager();
  // There is no index file yet, so the open itself fails.
  EXPECT_EQ(manager->loadExistSlice(kSize, ""), surge::OPEN_INDEX_FILE_FAILED);

  // A cut-short magic and one naming version 1.0 are both refused as a wrong format.
  surge_test::WriteFile(manager->indexFilePath(), "SURGE:SEGMENTED");
  EXPECT_EQ(manager->loadExistSlice(kSize, ""), surge::INVALID_INDEX_FORMAT);
  surge_test::WriteFile(manager->indexFilePath(), "SURGE:SEGMENTED-DOWNLOAD(1.0){}");
  EXPECT_EQ(manager->loadExistSlice(kSize, ""), surge::INVALID_INDEX_FORMAT);

  WriteIndex("{\"content_md5\":");  // cut short by a crash
  EXPECT_EQ(manager->loadExistSlice(kSize, ""), surge::INVALID_INDEX_FORMAT);
  // The parse error is logged after this prefix.
  EXPECT_TRUE(log_.Contains("Load exist slice exception: "));

  // Text after a zero byte is ignored.
  ASSERT_TRUE(surge::CreateFixedSizeFile(data_path, kSize));
  // The record is read only up to the first zero byte, so the trailing junk does not spoil it.
  WriteIndex(ValidIndex().dump() + std::string(1, '\0') + "junk");
  EXPECT_EQ(Manager()->loadExistSlice(kSize, ""), surge::SUCCESSED);

  // Data file missing, then of the wrong size.
  std::filesystem::remove(data_path);
  WriteIndex(ValidIndex().dump());
  // The record is valid but its data file is gone.
  EXPECT_EQ(Manager()->loadExistSlice(kSize, ""), surge::TMP_FILE_CANNOT_RW);
  ASSERT_TRUE(surge::CreateFixedSizeFile(data_path, kSize - 1));
  // A data file one byte short of file_size gives a size error instead.
  EXPECT_EQ(Manager()->loadExistSlice(kSize, ""), surge::TMP_FILE_SIZE_ERROR);
}

// A resume file that cannot be written anew (here past a file-size limit, as on a full disk)
// leaves the last one whole: the progress it records is kept for the next run.
TEST_F(IndexFileTest, AFailedRewriteKeepsTheLastResumeFile) {
  // A valid record and data file are taken over first, so the manager has slices to write back.
  ASSERT_TRUE(surge::CreateFixedSizeFile(options_->target_file_path + ".surge", kSize));
  WriteIndex(ValidIndex().dump());
  const std::string before = surge_test::ReadFile(options_->target_file_path + ".surgeindex");
  auto manager = Manager();
  ASSERT_EQ(manager->loadExistSlice(kSize, ""), surge::SUCCESSED);

  // In a child, so that the limit and the signal's disposition stay there.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit fails with an error rather than ending the
    // child. 16 bytes cannot hold even the 29-byte magic, so the rewrite cannot succeed. The exit
    // code tells the parent which path ran.
    const rlimit small{16, 16};
    ::_exit(::setrlimit(RLIMIT_FSIZE, &small) != 0 ? 2 : manager->flushIndexFile() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the rewrite claimed success; 2: no limit";
  // The earlier bytes must be there unchanged.
  EXPECT_EQ(surge_test::ReadFile(options_->target_file_path + ".surgeindex"), before);
  // Exactly two entries remain: the data file and the index.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 2)
      << "no temporary left beside the data and resume files";
  // The kept record still loads in a new manager.
  EXPECT_EQ(Manager()->loadExistSlice(kSize, ""), surge::SUCCESSED);
}

TEST_F(IndexFileTest, MessagesForChangedSizeAndMd5) {
  ASSERT_TRUE(surge::CreateFixedSizeFile(options_->target_file_path + ".surge", kSize));
  nlohmann::json j = ValidIndex();
  j["file_size"] = 123;
  WriteIndex(j.dump());
  EXPECT_EQ(Manager()->loadExistSlice(kSize, ""), surge::TMP_FILE_EXPIRED);
  // The message gives the stored value first, 123, then the size now passed in, 20000000.
  EXPECT_TRUE(log_.Contains("File size has changed, tmp file expired: 123 -> 20000000.\n"));
  j = ValidIndex();
  j["content_md5"] = "ABC";
  WriteIndex(j.dump());
  options_->content_md5_check = true;
  EXPECT_EQ(Manager()->loadExistSlice(kSize, "abc"), surge::SUCCESSED);  // case ignored
  // A real difference still expires the record, and the message shows the stored value before the
  // new one.
  EXPECT_EQ(Manager()->loadExistSlice(kSize, "abd"), surge::TMP_FILE_EXPIRED);
  EXPECT_TRUE(log_.Contains("Content md5 has changed, tmp file expired: ABC -> abd.\n"));
}

}  // namespace
