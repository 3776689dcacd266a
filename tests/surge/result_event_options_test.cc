/*
 * Checks the table of result-code names, the Event used as a stop signal, and the default values
 * of Options.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "surge/event.h"
#include "surge/options.h"
#include "surge/result.h"

namespace {

TEST(ResultNames, TableMatchesValuesAndNamesAreDistinct) {
  const std::pair<surge::Result, const char*> table[] = {
      {surge::SUCCESSED, "SUCCESSED"},
      {surge::UNKNOWN_ERROR, "UNKNOWN_ERROR"},
      {surge::INVALID_THREAD_NUM, "INVALID_THREAD_NUM"},
      {surge::ALREADY_DOWNLOADING, "ALREADY_DOWNLOADING"},
      {surge::CANCELED, "CANCELED"},
      {surge::CREATE_TMP_FILE_FAILED, "CREATE_TMP_FILE_FAILED"},
      {surge::UPDATE_INDEX_FILE_FAILED, "UPDATE_INDEX_FILE_FAILED"},
      {surge::SLICE_DOWNLOAD_FAILED, "SLICE_DOWNLOAD_FAILED"},
      {surge::FETCH_FILE_INFO_FAILED, "FETCH_FILE_INFO_FAILED"},
      {surge::NOT_CLEARLY_RESULT, "NOT_CLEARLY_RESULT"},
  };
  for (const auto& [code, name] : table) EXPECT_STREQ(surge::GetResultString(code), name);
  // NOT_CLEARLY_RESULT is the last code, 33, so kResultCount is 34 and the codes 0..33 carry 34
  // distinct names.
  EXPECT_EQ(surge::NOT_CLEARLY_RESULT, 33);
  EXPECT_EQ(surge::kResultCount, 34);
  std::set<std::string> names;
  for (int32_t i = 0; i < surge::kResultCount; ++i) names.insert(surge::GetResultString(i));
  EXPECT_EQ(names.size(), 34u);
  // A value outside that range on either side, 34 or -1, gets the fallback name.
  EXPECT_STREQ(surge::GetResultString(34), "UNKNOWN_RESULT");
  EXPECT_STREQ(surge::GetResultString(-1), "UNKNOWN_RESULT");
}

TEST(Event, WaitForReturnsAtOnceWhenSetAndTimesOutWhenNot) {
  surge::Event event;
  EXPECT_FALSE(event.IsSet());
  // The event is not set, so the 20 ms wait runs out and returns false.
  EXPECT_FALSE(event.WaitFor(20));
  event.Set();
  auto before = std::chrono::steady_clock::now();
  // Once the event is set, a wait returns true at once instead of lasting its 10 seconds.
  EXPECT_TRUE(event.WaitFor(10000));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  // Reset clears the state for the next wait.
  event.Reset();
  EXPECT_FALSE(event.IsSet());
}

TEST(Event, SetFromAnotherThreadWakesTheWaiter) {
  surge::Event event;
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    event.Set();
  });
  // The 30-second bound is only a ceiling; the wait ends when the other thread sets the event
  // after about 30 ms.
  EXPECT_TRUE(event.WaitFor(30000));
  setter.join();
}

TEST(Options, DefaultsAreTheDocumentedOnes) {
  surge::Options o;
  EXPECT_TRUE(o.redirected_url_check);
  EXPECT_FALSE(o.content_md5_check);
  EXPECT_TRUE(o.fetch_file_info_head_method);
  EXPECT_EQ(o.thread_num, 1);
  EXPECT_EQ(o.disk_cache_size, 20971520);
  EXPECT_EQ(o.max_speed, -1);
  EXPECT_EQ(o.min_speed, -1);
  EXPECT_EQ(o.min_speed_duration, 0);
  // -1 turns off the expiry check on a saved resume record.
  EXPECT_EQ(o.tmp_file_expired_time, -1);
  EXPECT_EQ(o.fetch_file_info_retry_times, 1);
  EXPECT_EQ(o.network_conn_timeout, 3000);
  EXPECT_EQ(o.slice_max_failed_times, 3);
  EXPECT_EQ(o.slice_policy, surge::AUTO);
  EXPECT_EQ(o.slice_policy_value, 0);
  EXPECT_EQ(o.hash_verify_policy, surge::VERIFY_ALWAYS);
  EXPECT_EQ(o.hash_type, surge::MD5);
  EXPECT_TRUE(o.hash_value.empty());
  EXPECT_EQ(o.unfinished_slice_policy, surge::DISCARD_ALL);
  // The internal stop event exists and starts set, so a fresh Options already reports a stop as
  // signalled.
  ASSERT_TRUE(o.internal_stop_event);
  EXPECT_TRUE(o.internal_stop_event->IsSet());
  EXPECT_FALSE(o.user_stop_event);
  EXPECT_FALSE(o.stopSignaled() == false);
}

}  // namespace
