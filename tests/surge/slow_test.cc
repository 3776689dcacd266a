// Downloads that take seconds by design: a large file, a process killed mid-download, pause and
// resume against a throttled server, and many threads steering one downloader.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "surge/surge.h"
#include "tests/support/http_test_server/http_test_server.h"
#include "tests/surge/test_util.h"
#include "tests/support/test_util/spawn.h"

namespace {

using http_test::MakeContent;
using http_test::Resource;
using surge_test::Download;
using surge_test::ReadFile;

using test_support::Spawn;

// Runs the Surge downloader against a local HTTP test server whose resources can be rate-limited,
// so each test decides how long a transfer lasts. Three tests drive a Surge object in this process
// through start, pause, resume, stop and runInfo, and check the file byte for byte. The resume
// test instead spawns the command-line tool twice: it kills the first run, then compares the
// second run's Range requests with the unfinished slices recorded in the resume index. WaitExit
// reaps spawned children and gives the exit code, or -1 when the child ended by a signal such as
// SIGKILL. Each test owns its own server, temporary folder and downloader.
int WaitExit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SlowDownload, FiftyMebibytesArriveIntact) {
  http_test::HttpTestServer server;
  ASSERT_TRUE(server.Start());
  // 50u << 20 is 52,428,800 bytes, split over four threads; the 120-second deadline makes a stall
  // fail the test instead of hanging it.
  std::string content = MakeContent(50u << 20, 50);
  Resource r;
  r.body = content;
  server.AddResource("/big", r);
  surge_test::TempDir dir;
  surge::Surge downloader;
  surge::Options o = downloader.options();
  o.thread_num = 4;
  downloader.setOptions(o);
  std::string target = dir.File("big.bin");
  ASSERT_EQ(Download(downloader, server.Url("/big"), target, 120), surge::SUCCESSED);
  // The comparison uses == inside EXPECT_TRUE, so a mismatch is reported without printing
  // megabytes of content.
  EXPECT_TRUE(ReadFile(target) == content);
  // Only the finished file may remain in the folder: no resume index or other leftover after
  // success.
  EXPECT_EQ(dir.List(), std::vector<std::string>{"big.bin"});
}

TEST(SlowDownload, KilledProcessResumesAtBeginPlusCapacity) {
  http_test::HttpTestServer server;
  ASSERT_TRUE(server.Start());
  std::string content = MakeContent(24u << 20, 7);
  Resource slow;
  slow.body = content;
  slow.rate_limit_bps = 400000;
  server.AddResource("/f", slow);
  surge_test::TempDir dir;
  std::string target = dir.File("t.bin");
  std::string index = target + ".surgeindex";

  pid_t child = Spawn({SURGE_GET_PATH, server.Url("/f"), target, "--threads", "3"});
  ASSERT_GT(child, 0);
  const test_support::EndAtScopeExit end_child(child);
  // The resume file first appears after about ten seconds of transfer.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!surge_test::Exists(index) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Lets the transfer run a little past the index's first appearance, so that slices hold data
  // when the process dies; kept is later required to be above zero.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // SIGKILL cannot be caught, so the tool gets no chance to tidy up; the index must survive and
  // the target must not yet exist.
  kill(child, SIGKILL);
  WaitExit(child);
  ASSERT_TRUE(surge_test::Exists(index));
  ASSERT_FALSE(surge_test::Exists(target));

  // The index's first 29 bytes are skipped; the rest is parsed as JSON holding a slices array.
  auto json = nlohmann::json::parse(ReadFile(index).substr(29));
  std::vector<std::string> expected;
  int64_t kept = 0;
  for (const auto& s : json["slices"]) {
    int64_t begin = s["begin"].get<int64_t>();
    int64_t end = s["end"].get<int64_t>();
    int64_t capacity = s["capacity"].get<int64_t>();
    kept += capacity;
    // A slice that stores fewer bytes than its span still needs the rest. For example, begin 0,
    // end 999 and capacity 400 expect the request bytes=400-999, while a full slice expects no
    // request.
    if (capacity < end - begin + 1) {
      expected.push_back("bytes=" + std::to_string(begin + capacity) + "-" + std::to_string(end));
    }
  }
  EXPECT_GT(kept, 0);

  // Counters are cleared and the path is rebound to an unthrottled copy of the same body, so only
  // the second run's requests are compared and that run finishes quickly.
  server.ResetCounters();
  Resource fast;
  fast.body = content;
  server.AddResource("/f", fast);
  pid_t again = Spawn({SURGE_GET_PATH, server.Url("/f"), target, "--threads", "3"});
  ASSERT_GT(again, 0);
  const test_support::EndAtScopeExit end_again(again);
  EXPECT_EQ(WaitExit(again), 0);
  EXPECT_TRUE(ReadFile(target) == content);
  std::vector<std::string> ranges;
  for (const auto& r : server.Requests()) {
    // Only GET requests carry body ranges to compare; requests with other methods are left out.
    if (r.method == "GET") ranges.push_back(r.range);
  }
  // Both lists are sorted because the three threads issue their requests in no fixed order.
  std::sort(ranges.begin(), ranges.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ranges, expected);
  // The resume index is gone once the resumed run completes.
  EXPECT_EQ(dir.List(), std::vector<std::string>{"t.bin"});
}

TEST(SlowDownload, PauseHaltsTheTransferResumeCompletesStopWhilePausedIsPrompt) {
  http_test::HttpTestServer server;
  // A 16 KiB send buffer keeps small what the server can push into a stalled socket, so the 65536
  // limit checked below can hold.
  server.SetSendBufferSize(16384);
  ASSERT_TRUE(server.Start());
  std::string content = MakeContent(3000000, 9);
  Resource slow;
  slow.body = content;
  slow.rate_limit_bps = 1000000;
  server.AddResource("/f", slow);
  surge_test::TempDir dir;
  surge::Surge downloader;
  std::string target = dir.File("t.bin");

  auto future = downloader.start(server.Url("/f"), target);
  // Pausing only after 300000 bytes ensures the pause lands mid-transfer; if the download ends
  // first, the message shows its result.
  ASSERT_TRUE(surge_test::WaitForBytes(downloader, future, 300000))
      << "the download ended first: " << future.get();
  downloader.pause();
  EXPECT_EQ(downloader.runInfo().state, surge::RunState::PAUSED);
  // Waits before sampling, so data already in flight when the pause took effect is not counted
  // against it.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  int64_t sent_before = server.BodyBytesSent();
  int64_t held_before = downloader.runInfo().downloaded;
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  // The client stopped reading: what the server pushed is stuck in socket buffers, the
  // downloader takes nothing.
  EXPECT_LT(server.BodyBytesSent() - sent_before, 65536);
  EXPECT_EQ(downloader.runInfo().downloaded, held_before);
  downloader.resume();
  EXPECT_EQ(downloader.runInfo().state, surge::RunState::DOWNLOADING);
  ASSERT_EQ(future.get(), surge::SUCCESSED);
  EXPECT_TRUE(ReadFile(target) == content);

  // Deletes the finished file, so the second start begins from no file at all.
  std::filesystem::remove(target);
  future = downloader.start(server.Url("/f"), target);
  ASSERT_TRUE(surge_test::WaitForBytes(downloader, future, 200000))
      << "the download ended first: " << future.get();
  downloader.pause();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto before = std::chrono::steady_clock::now();
  downloader.stop();
  // Stopping a paused download must return within a second and resolve the future as CANCELED.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1000));
  EXPECT_EQ(future.get(), surge::CANCELED);
}

TEST(SlowDownload, ManyThreadsSteeringOneDownloaderStayConsistent) {
  http_test::HttpTestServer server;
  ASSERT_TRUE(server.Start());
  std::string content = MakeContent(2000000, 11);
  Resource slow;
  slow.body = content;
  slow.rate_limit_bps = 2000000;
  server.AddResource("/f", slow);
  surge_test::TempDir dir;
  surge::Surge downloader;
  surge::Options o = downloader.options();
  o.thread_num = 2;
  o.slice_policy = surge::FIXED_NUM;
  o.slice_policy_value = 3;
  downloader.setOptions(o);
  std::string target = dir.File("t.bin");

  std::atomic<bool> done{false};
  std::atomic<int> results{0};
  std::atomic<int> starts_accepted{0};
  std::vector<std::thread> threads;
  // Six threads each seed their generator with their own index, so a thread's call sequence
  // repeats from run to run. Values 4 and 5 both pick runInfo, which makes reads a third of the
  // calls.
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(t);
      while (!done.load()) {
        switch (rng() % 6) {
          case 0: {
            auto f = downloader.start(server.Url("/f"), target, [&](surge::Result) { ++results; });
            // A start counts as accepted unless its future was ready at once with
            // ALREADY_DOWNLOADING. Because of short-circuit evaluation, get is reached only for a
            // ready future.
            if (f.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready ||
                f.get() != surge::ALREADY_DOWNLOADING) {
              ++starts_accepted;
            }
            break;
          }
          case 1: downloader.stop(); break;
          case 2: downloader.pause(); break;
          case 3: downloader.resume(); break;
          default: (void)downloader.runInfo(); break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 40));
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  done = true;
  for (auto& t : threads) t.join();
  // After joining, one more stop leaves the downloader idle before the final check.
  downloader.stop();
  EXPECT_GT(starts_accepted.load(), 0);

  // Whatever happened before, the downloader still brings the file down intact.
  surge::Options keep = downloader.options();
  // The final run uses DISCARD_ALL for unfinished slices, and it must still succeed and match the
  // content byte for byte.
  keep.unfinished_slice_policy = surge::DISCARD_ALL;
  downloader.setOptions(keep);
  ASSERT_EQ(Download(downloader, server.Url("/f"), target, 60), surge::SUCCESSED);
  EXPECT_TRUE(ReadFile(target) == content);
}

}  // namespace
