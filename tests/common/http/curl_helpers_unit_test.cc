/*
 * Tests AppendToString, a write callback that appends size times count bytes to a string and
 * returns how many it took. It refuses growth past kMaxTextBodyBytes and products that overflow.
 */
#include "common/http/curl_helpers.h"

#include <limits>

#include <gtest/gtest.h>

namespace http {
namespace {

TEST(AppendToStringTest, AppendsSizeTimesCount) {
  std::string target = "ab";
  char data[] = "cdefgh";
  EXPECT_EQ(AppendToString(data, 2, 3, &target), 6u);
  EXPECT_EQ(target, "abcdefgh");
  EXPECT_EQ(AppendToString(data, 1, 0, &target), 0u);
  EXPECT_EQ(target, "abcdefgh");
}

// At kMaxTextBodyBytes - 1 one byte still fits; the next is refused with 0 and nothing appended.
// SIZE_MAX times 2 overflows and is refused rather than wrapping to a small length.
TEST(AppendToStringTest, RefusesToGrowPastTheTextCapOrOverflow) {
  std::string target(kMaxTextBodyBytes - 1, 'x');
  char data[2] = {'y', 'z'};
  EXPECT_EQ(AppendToString(data, 1, 1, &target), 1u);
  EXPECT_EQ(AppendToString(data, 1, 1, &target), 0u);
  EXPECT_EQ(target.size(), kMaxTextBodyBytes);
  std::string empty;
  EXPECT_EQ(AppendToString(data, std::numeric_limits<size_t>::max(), 2, &empty), 0u);
  EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace http
