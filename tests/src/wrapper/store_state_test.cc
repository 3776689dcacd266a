// The store's progress report as the installer reads it, the percent it shows, and the store
// watcher's thread with hooks of the test's own.
#include "src/wrapper/store_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

#include "src/wrapper/store_watcher.h"
#include "tests/support/test_util/wait_until.h"

namespace {

using mirolan::InstallerAppInstallState;
using mirolan::StoreWatcher;
using nlohmann::json;

// The progress string is read only in the "app_downloading" state. A leading number counts, and
// leading space, a sign and trailing text are allowed. Negative and huge finite values pass
// through, and the bar's limits are applied later by StoreDownloadPercent. In other states
// progress_value stays 0 whatever the string holds, and extra keys are ignored.
TEST(StoreStateTest, Read_GoodPayloads) {
  struct Case {
    const char* data;
    const char* state;
    bool engine;
    double value;
  };
  const Case cases[] = {
      {R"({"state":"app_downloading","progress":"0.5","is_installing_engine":false})",
       "app_downloading", false, 0.5},
      {R"({"state":"app_downloading","progress":"1","is_installing_engine":true})",
       "app_downloading", true, 1.0},
      // The number at the start counts; what follows is ignored.
      {R"({"state":"app_downloading","progress":"0.25%","is_installing_engine":false})",
       "app_downloading", false, 0.25},
      {R"({"state":"app_downloading","progress":" +0.75","is_installing_engine":false})",
       "app_downloading", false, 0.75},
      {R"({"state":"app_downloading","progress":"-0.5","is_installing_engine":false})",
       "app_downloading", false, -0.5},
      {R"({"state":"app_downloading","progress":"1e308","is_installing_engine":false})",
       "app_downloading", false, 1e308},
      // Other states do not read the progress.
      {R"({"state":"app_installing","progress":"","is_installing_engine":false})",
       "app_installing", false, 0.0},
      {R"({"state":"app_download_complete","progress":"nan","is_installing_engine":true})",
       "app_download_complete", true, 0.0},
      {R"({"state":"something new","progress":"x","is_installing_engine":false,"more":1})",
       "something new", false, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    const InstallerAppInstallState record =
        mirolan::ReadInstallerAppInstallState(json::parse(c.data));
    EXPECT_EQ(record.state, c.state);
    EXPECT_EQ(record.is_installing_engine, c.engine);
    EXPECT_DOUBLE_EQ(record.progress_value, c.value);
  }
}

// A missing key, another JSON type, or a download progress that is no finite double.
TEST(StoreStateTest, Read_MalformedPayloadsThrow) {
  // Each of the three keys must be present with its own JSON type: a number for progress, 0 or
  // "false" for the flag, all throw. A download progress must parse to a finite double, so empty,
  // text, nan, inf and the overflowing 1e400 throw. So do arrays and null.
  const char* cases[] = {
      R"({"progress":"0.5","is_installing_engine":false})",
      R"({"state":"app_downloading","is_installing_engine":false})",
      R"({"state":"app_downloading","progress":"0.5"})",
      R"({"state":1,"progress":"0.5","is_installing_engine":false})",
      R"({"state":"app_downloading","progress":0.5,"is_installing_engine":false})",
      R"({"state":"app_downloading","progress":"0.5","is_installing_engine":0})",
      R"({"state":"app_downloading","progress":"0.5","is_installing_engine":"false"})",
      R"({"state":"app_downloading","progress":"abc","is_installing_engine":false})",
      R"({"state":"app_downloading","progress":"","is_installing_engine":false})",
      R"({"state":"app_downloading","progress":"nan","is_installing_engine":false})",
      R"({"state":"app_downloading","progress":"-inf","is_installing_engine":false})",
      R"({"state":"app_downloading","progress":"infinity","is_installing_engine":false})",
      R"({"state":"app_downloading","progress":"1e400","is_installing_engine":false})",
      R"(["app_downloading"])",
      "null",
  };
  for (const char* data : cases) {
    EXPECT_ANY_THROW(mirolan::ReadInstallerAppInstallState(json::parse(data))) << data;
  }
}

// The bar starts at scale and the progress fills what is left. With 0.18 and 0.5: 18 + 0.5 × 82 =
// 59. Out-of-range values are clamped: 2.0 gives 182, shown as 100; -1.0 gives -64, shown as 0. At
// scale 1.0 the bar is already full. Values like ±1e308 give no percent at all.
TEST(StoreStateTest, DownloadPercent_FillsTheRestOfTheBarWithinItsEnds) {
  struct Case {
    double scale, progress;
    std::optional<double> shown;
  };
  const Case cases[] = {
      {0.18, 0.5, 59.0},   {0.18, 0.0, 18.0}, {0.18, 1.0, 100.0}, {1.0, 0.3, 100.0},
      {0.18, 2.0, 100.0},  {0.18, -1.0, 0.0}, {0.18, 1e308, std::nullopt},
      {0.18, -1e308, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.scale) + " " + std::to_string(c.progress));
    const std::optional<double> shown = mirolan::StoreDownloadPercent(c.scale, c.progress);
    // The presence of a value must match before the number is compared.
    ASSERT_EQ(shown.has_value(), c.shown.has_value());
    if (shown) {
      EXPECT_NEAR(*shown, *c.shown, 1e-9);
    }
  }
}

TEST(StoreStateTest, ProgressName) {
  // When the engine is installing, a fixed component name is shown; otherwise the app's display
  // name.
  EXPECT_EQ(mirolan::StoreProgressName(true, "某游戏"), L"虚拟化组件");
  EXPECT_EQ(mirolan::StoreProgressName(false, "某游戏"), L"某游戏");
}

// The watcher with an interval of a millisecond: it reports a store gone once, and nothing
// when the run was cancelled.
TEST(StoreWatcherTest, ReportsTheStoreGoneOnceUnlessCancelled) {
  std::atomic<int> looks{0}, gone{0};
  std::atomic<bool> running{true};
  StoreWatcher watcher;
  // The hooks are, in order: is the run cancelled, does the store run, and the store is gone.
  // Looks repeat every interval on the watcher's thread.
  ASSERT_TRUE(watcher.Start({[] { return false; },
                             [&] {
                               ++looks;
                               return running.load();
                             },
                             [&] { ++gone; }},
                            std::chrono::milliseconds(1)));
  EXPECT_FALSE(watcher.Start({}, std::chrono::milliseconds(1))) << "one watch per watcher";
  // Three looks that each find the store still running must report nothing.
  ASSERT_TRUE(test_support::WaitUntil([&] { return looks.load() >= 3; }));
  EXPECT_EQ(gone.load(), 0) << "the store still runs";
  running = false;
  ASSERT_TRUE(test_support::WaitUntil([&] { return gone.load() == 1; }));
  watcher.Stop();
  // Still one after Stop: "gone" is reported once, not on every later look that finds no store.
  EXPECT_EQ(gone.load(), 1);

  std::atomic<int> cancelled_gone{0};
  std::atomic<bool> cancelled{false};
  std::atomic<int> cancelled_looks{0};
  StoreWatcher cancelled_watcher;
  // This store never goes away, so the watcher keeps looking; once cancelled and stopped, it has
  // reported nothing.
  cancelled_watcher.Start({[&] { return cancelled.load(); },
                           [&] {
                             ++cancelled_looks;
                             return true;
                           },
                           [&] { ++cancelled_gone; }},
                          std::chrono::milliseconds(1));
  ASSERT_TRUE(test_support::WaitUntil([&] { return cancelled_looks.load() >= 1; }));
  cancelled = true;
  cancelled_watcher.Stop();
  EXPECT_EQ(cancelled_gone.load(), 0);
}

// Stop ends the watcher in the middle of a wait far longer than any test: the owner never waits
// out an interval.
TEST(StoreWatcherTest, StopEndsALongWait) {
  std::atomic<int> calls{0};
  StoreWatcher watcher;
  // With an hour's interval, no hook has run by the time Stop is called. So the first look comes
  // only after an interval, and Stop does not wait one out.
  watcher.Start({[&] { return ++calls, false; }, [&] { return ++calls, false; },
                 [&] { ++calls; }},
                std::chrono::hours(1));
  watcher.Stop();
  // A second Stop on a stopped watcher returns without effect.
  watcher.Stop();
  EXPECT_EQ(calls.load(), 0);
}

}  // namespace
