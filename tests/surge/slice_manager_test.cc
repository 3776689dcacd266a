/*
 * Checks how SliceManager cuts a file into slices under each policy, the cap and messages of fixed
 * plans, the data file it creates, the slice table it logs and its integrity verdicts. It also
 * checks how FileInfo reads response header lines. Plans are built by setting the size and calling
 * makeSlices, then read back as (index, begin, end) triples.
 */
#include "surge/slice_manager.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "surge/file_info.h"
#include "surge/file_util.h"
#include "tests/surge/test_util.h"

namespace {

using Ranges = std::vector<std::tuple<int32_t, int64_t, int64_t>>;

struct PlanCase {
  int32_t policy;
  int64_t value;
  int64_t size;
  bool accept_ranges;
  Ranges expected;
};

// Plans t.bin in the given folder with an empty redirect address and returns the slices as (index,
// begin, end). When code is given, it receives the result of makeSlices.
Ranges PlanOf(const surge_test::TempDir& dir, int32_t policy, int64_t value, int64_t size,
              bool accept_ranges, surge::Result* code = nullptr) {
  auto options = std::make_shared<surge::Options>();
  options->target_file_path = dir.File("t.bin");
  options->slice_policy = policy;
  options->slice_policy_value = value;
  auto manager = std::make_shared<surge::SliceManager>(options, "");
  manager->setSize(size);
  surge::Result r = manager->makeSlices(accept_ranges);
  if (code) *code = r;
  Ranges out;
  for (const auto& s : manager->slices()) out.emplace_back(s->index(), s->begin(), s->end());
  return out;
}

TEST(SlicePlan, PoliciesCutTheFileAsDocumented) {
  // AUTO keeps up to 15728640 bytes in one slice and above that starts with a 10485760-byte slice.
  // FIXED_NUM 3 on 10 bytes gives slices of 10 / 3 = 3 bytes, and the last takes the rest, 6..9. A
  // zero value, a count above the size or the unknown policy 7 give no slice. An unknown size, or
  // no range support, gives one open slice with index 0 and end -1.
  const PlanCase cases[] = {
      {surge::AUTO, 0, 15728640, true, {{1, 0, 15728639}}},
      {surge::AUTO, 0, 15728641, true, {{1, 0, 10485759}, {2, 10485760, 15728640}}},
      {surge::AUTO, 0, 1, true, {{1, 0, 0}}},
      {surge::FIXED_NUM, 3, 10, true, {{1, 0, 2}, {2, 3, 5}, {3, 6, 9}}},
      {surge::FIXED_NUM, 4, 10, true, {{1, 0, 1}, {2, 2, 3}, {3, 4, 5}, {4, 6, 9}}},
      {surge::FIXED_NUM, 0, 10, true, {}},
      {surge::FIXED_NUM, 11, 10, true, {}},
      {surge::FIXED_SIZE, 0, 10, true, {}},
      {surge::FIXED_SIZE, 4, 10, true, {{1, 0, 3}, {2, 4, 7}, {3, 8, 9}}},
      {7, 4, 10, true, {}},
      {surge::AUTO, 0, -1, true, {{0, 0, -1}}},
      {surge::AUTO, 0, 100, false, {{0, 0, -1}}},
  };
  for (const auto& c : cases) {
    surge_test::TempDir dir;
    SCOPED_TRACE("policy " + std::to_string(c.policy) + " value " + std::to_string(c.value) +
                 " size " + std::to_string(c.size));
    surge::Result code;
    EXPECT_EQ(PlanOf(dir, c.policy, c.value, c.size, c.accept_ranges, &code), c.expected);
    // Every case succeeds, including those that plan no slice.
    EXPECT_EQ(code, surge::SUCCESSED);
    // The data file is made at the full size (empty when the size is unknown); a plan without
    // slices fetches nothing and makes none.
    EXPECT_EQ(surge::GetFileSize(dir.File("t.bin.surge")),
              c.expected.empty() ? -1 : c.size < 0 ? 0 : c.size);
  }
}

// A fixed plan holds at most kMaxFixedSlices slices (one byte per slice of a 5 MB file grew to
// gigabytes); past that, and for a slice count above the file's size or a policy value that
// gives none, it holds no slice and says why, and makes no data file. The run then ends as for
// any plan without slices.
TEST(SlicePlan, FixedPlansAreBoundedAndSayWhyTheyHoldNoSlice) {
  struct Case {
    int32_t policy;
    int64_t value;
    int64_t size;
    size_t slices;
    std::string text;  // the text that says why there is none
  };
  // The cap is 10000 slices. FIXED_SIZE 1 on 10000 bytes fits exactly, while FIXED_SIZE 3 on 30001
  // bytes needs 30001 / 3 rounded up = 10001 and is refused. The messages name FIXED_SIZE as
  // policy 1 and FIXED_NUM as policy 2.
  const Case cases[] = {
      {surge::FIXED_SIZE, 1, 5000000, 0,
       "No slice planned: the plan would hold 5000000 slices, more than 10000.\n"},
      {surge::FIXED_SIZE, 1, 10001, 0,
       "No slice planned: the plan would hold 10001 slices, more than 10000.\n"},
      {surge::FIXED_SIZE, 1, 10000, 10000, ""},
      {surge::FIXED_SIZE, 3, 30001, 0,
       "No slice planned: the plan would hold 10001 slices, more than 10000.\n"},
      {surge::FIXED_NUM, 10000, 1000000, 10000, ""},
      {surge::FIXED_NUM, 10001, 1000000, 0,
       "No slice planned: the plan would hold 10001 slices, more than 10000.\n"},
      {surge::FIXED_NUM, 2147483647, 10, 0,
       "No slice planned: the slice count 2147483647 is more than the file size 10.\n"},
      {surge::FIXED_NUM, 0, 10, 0, "No slice planned: slice policy 2 with value 0.\n"},
      {surge::FIXED_SIZE, 0, 10, 0, "No slice planned: slice policy 1 with value 0.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("policy " + std::to_string(c.policy) + " value " + std::to_string(c.value) +
                 " size " + std::to_string(c.size));
    surge_test::TempDir dir;
    auto options = std::make_shared<surge::Options>();
    surge_test::VerboseLog log;
    options->verbose_functor = log.Functor();
    options->target_file_path = dir.File("t.bin");
    options->slice_policy = c.policy;
    options->slice_policy_value = c.value;
    auto manager = std::make_shared<surge::SliceManager>(options, "");
    manager->setSize(c.size);
    EXPECT_EQ(manager->makeSlices(true), surge::SUCCESSED);
    EXPECT_EQ(manager->slices().size(), c.slices);
    // A plan without slices fetches nothing, so it makes no data file to leave behind.
    EXPECT_EQ(surge_test::Exists(dir.File("t.bin.surge")), c.slices > 0);
    // Cases that plan slices must log no such message.
    if (c.text.empty()) {
      EXPECT_FALSE(log.Contains("No slice planned")) << log.Text().substr(0, 200);
    } else {
      EXPECT_TRUE(log.Contains(c.text)) << log.Text();
    }
  }
}

TEST(SlicePlan, DataFileThatCannotBeMadeFailsThePlan) {
  auto options = std::make_shared<surge::Options>();
  // /proc allows no new folders, so the data file t.bin.surge cannot be made.
  options->target_file_path = "/proc/self/no/such/t.bin";
  auto manager = std::make_shared<surge::SliceManager>(options, "");
  manager->setSize(10);
  surge_test::VerboseLog log;
  // The functor is set after the manager is built and still receives its messages, so the manager
  // reads it from the shared options when it logs.
  options->verbose_functor = log.Functor();
  EXPECT_EQ(manager->makeSlices(true), surge::CREATE_TARGET_FILE_FAILED);
  EXPECT_TRUE(log.Contains("Create target file failed, GLE: "));
  // The system's words follow, for an owner that says why.
  EXPECT_TRUE(log.Contains("Error detail: /proc/self/no/such/t.bin.surge: "));
}

TEST(SlicePlan, TableListsEverySlice) {
  surge_test::TempDir dir;
  auto options = std::make_shared<surge::Options>();
  surge_test::VerboseLog log;
  options->verbose_functor = log.Functor();
  options->target_file_path = dir.File("t.bin");
  options->slice_policy = surge::FIXED_NUM;
  options->slice_policy_value = 2;
  auto manager = std::make_shared<surge::SliceManager>(options, "");
  manager->setSize(10);
  ASSERT_EQ(manager->makeSlices(true), surge::SUCCESSED);
  // Each line gives the index, the range and its length, then the bytes on disk and in the buffer.
  // Two slices of 10 bytes give 0..4 and 5..9, 5 bytes each, and the log holds nothing else.
  EXPECT_EQ(log.Text(), "<1> [0~4] (5), Disk: 0, Buffer: 0\r\n<2> [5~9] (5), Disk: 0, Buffer: 0\r\n");
  // Planning again on the same manager with an unknown size gives the open slice, whose length
  // prints as *.
  manager->setSize(-1);
  ASSERT_EQ(manager->makeSlices(true), surge::SUCCESSED);
  EXPECT_TRUE(log.Contains("<0> [0~-1] (*), Disk: 0, Buffer: 0\r\n"));
}

TEST(SliceIntegrity, SizeAndDigestDecide) {
  surge_test::TempDir dir;
  auto options = std::make_shared<surge::Options>();
  options->target_file_path = dir.File("t.bin");
  auto manager = std::make_shared<surge::SliceManager>(options, "");
  manager->setSize(10);
  ASSERT_EQ(manager->makeSlices(true), surge::SUCCESSED);
  // A fresh plan with nothing downloaded fails this check.
  EXPECT_EQ(manager->checkIntegrity(false), surge::SLICE_DOWNLOAD_FAILED);
  manager->setSize(-1);
  // With an unknown size the manager reaches no clear verdict.
  EXPECT_EQ(manager->checkIntegrity(true), surge::NOT_CLEARLY_RESULT);
}

// Header lines fed in order, with the size, range support and md5 expected after the last one.
struct HeaderCase {
  std::vector<std::string> lines;
  int64_t size;
  bool accept_ranges;
  std::string md5;
};

TEST(FileInfoHeaders, OnlyTheFinalResponseCountsAndNumbersAreStrict) {
  // A new status line discards what earlier responses said: after the 302 only the length 5 of the
  // 200 counts, range support is back to true and the md5 is empty. Names match in any case and
  // blanks around a value are dropped. Trailing letters, a sign, an empty value or too many digits
  // for 64 bits leave the size at -1. "none" in any case turns range support off.
  const HeaderCase cases[] = {
      {{"HTTP/1.1 200 OK\r\n", "Content-Length: 1234\r\n", "\r\n"}, 1234, true, ""},
      {{"HTTP/1.1 302 Found\r\n", "Content-Length: 99\r\n", "Accept-Ranges: none\r\n",
        "Content-MD5: abc\r\n", "\r\n", "HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n", "\r\n"},
       5, true, ""},
      {{"HTTP/1.1 200 OK\r\n", "content-length:  42 \r\n"}, 42, true, ""},
      {{"HTTP/1.1 200 OK\r\n", "Content-Length: 12abc\r\n"}, -1, true, ""},
      {{"HTTP/1.1 200 OK\r\n", "Content-Length: -5\r\n"}, -1, true, ""},
      {{"HTTP/1.1 200 OK\r\n", "Content-Length: \r\n"}, -1, true, ""},
      {{"HTTP/1.1 200 OK\r\n", "Content-Length: 99999999999999999999999\r\n"}, -1, true, ""},
      {{"HTTP/1.1 200 OK\r\n", "ACCEPT-RANGES: NoNe\r\n", "Content-MD5: Q2hlY2s=\r\n"}, -1, false,
       "Q2hlY2s="},
      {{"HTTP/1.1 200 OK\r\n", "Accept-Ranges: bytes\r\n"}, -1, true, ""},
  };
  for (const auto& c : cases) {
    surge::FileInfo info;
    for (const auto& line : c.lines) info.takeHeaderLine(line.data(), line.size());
    // The second line labels a failing case.
    EXPECT_EQ(info.content_size, c.size) << c.lines[1];
    EXPECT_EQ(info.accept_ranges, c.accept_ranges) << c.lines[1];
    EXPECT_EQ(info.content_md5, c.md5) << c.lines[1];
  }
}

}  // namespace
