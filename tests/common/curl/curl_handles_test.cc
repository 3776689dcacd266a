#include "common/curl/curl_handles.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Lines(const curl::Slist& list) {
  std::vector<std::string> lines;
  for (const curl_slist* item = list.get(); item != nullptr; item = item->next) {
    lines.emplace_back(item->data);
  }
  return lines;
}

TEST(CurlHandlesTest, AppendHeaderGrowsTheOwnedList) {
  curl::Slist list;
  ASSERT_TRUE(curl::AppendHeader(list, "Content-Type: "));
  ASSERT_TRUE(curl::AppendHeader(list, "Content-Length: 3"));
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"Content-Type: ", "Content-Length: 3"}));
}

TEST(CurlHandlesTest, BuildHeaderListReplacesTheListWithNameValueLinesInKeyOrder) {
  curl::Slist list;
  ASSERT_TRUE(curl::AppendHeader(list, "Old: line"));
  const std::map<std::string, std::string> headers{{"X-B", "2"}, {"X-A", "1"}, {"Empty", ""}};
  ASSERT_TRUE(curl::BuildHeaderList(list, headers));
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"Empty: ", "X-A: 1", "X-B: 2"}));
}

// A line break in a name or value would make the pair header lines of its own: such a pair is
// left out, said by the result, and the others go in.
TEST(CurlHandlesTest, BuildHeaderListLeavesOutPairsWithLineBreaks) {
  curl::Slist list;
  const std::map<std::string, std::string> headers{
      {"X-A", "1"}, {"X-Cr", "a\rb"}, {"X-Lf", "a\nX-Injected: 1"}, {"X\r\nY", "v"}, {"X-Z", "2"}};
  EXPECT_FALSE(curl::BuildHeaderList(list, headers));
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"X-A: 1", "X-Z: 2"}));
}

TEST(CurlHandlesTest, BuildHeaderListOfNoHeadersLeavesNoList) {
  curl::Slist list;
  ASSERT_TRUE(curl::AppendHeader(list, "Old: line"));
  ASSERT_TRUE(curl::BuildHeaderList(list, {}));
  EXPECT_EQ(list.get(), nullptr);
}

TEST(CurlHandlesTest, OwnersTakeAndReleaseLiveHandles) {
  curl::Easy easy(curl_easy_init());
  curl::Multi multi(curl_multi_init());
  ASSERT_TRUE(easy);
  ASSERT_TRUE(multi);
  ASSERT_EQ(curl_multi_add_handle(multi.get(), easy.get()), CURLM_OK);
  ASSERT_EQ(curl_multi_remove_handle(multi.get(), easy.get()), CURLM_OK);
  curl::Mime form(curl_mime_init(easy.get()));
  EXPECT_TRUE(form);
  // The form goes before the handle that made it, then the multi handle after its member.
  form.reset();
  easy.reset();
  multi.reset();
}

}  // namespace
