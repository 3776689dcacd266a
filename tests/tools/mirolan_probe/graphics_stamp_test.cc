// The OpenGL probe's weekly stamp across runs of mirolan-probe: a stamp that lies in the future
// (written by a clock that ran ahead) and a cache deleted under a fresh stamp (as a failed
// install deletes the product key) each bring one probe, after which the facts are cached and
// the next run probes nothing. A probe shows as a rewritten stamp. The probe writes no driver
// cache, where the driver would put one first (XDG_CACHE_HOME) or in the machine root.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "common/env/registry_number.h"
#include "common/utils/registry.h"
#include "tests/platform/registry/temp_root.h"
#include "tests/support/test_util/captured_run.h"
#include "tests/support/test_util/scoped_env.h"

namespace {

constexpr uint64_t kDayMs = 86400000;
constexpr wchar_t kDurationKey[] = L"SOFTWARE\\Zorvane\\Mirolan\\Duration";
constexpr wchar_t kStampName[] = L"FetchOpenglInfomirolan-probe";
constexpr wchar_t kCacheKey[] = L"SOFTWARE\\Zorvane\\Mirolan\\Env\\GraphicInfo";

uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

class ProbeGraphicsStamp : public ::testing::Test {
 protected:
  // The "opengl:" line of one `mirolan-probe --system` run, which must succeed.
  std::string RunProbe() {
    const test_support::CapturedRun run =
        test_support::RunCaptured({MIROLAN_PROBE_BIN, "--system"}, root_.path());
    EXPECT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("opengl:", 0) == 0) return line;
    }
    ADD_FAILURE() << "no opengl line in: " << run.out;
    return {};
  }
  std::optional<uint64_t> Stamp() const {
    return env::ReadRegQword(platform::HKEY_CURRENT_USER, kDurationKey, kStampName);
  }
  void SetStamp(uint64_t ms) const {
    ASSERT_TRUE(utils::WriteRegQword(platform::HKEY_CURRENT_USER, kDurationKey, kStampName, ms));
  }

  mirolan_test::TempMachineRoot root_;  // MIROLAN_ROOT of the test and of the runs
};

TEST_F(ProbeGraphicsStamp, FutureStampAndDeletedCacheEachBringOneProbe) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
  };
  const Case cases[] = {
      {"a stamp ten years ahead", [this] { SetStamp(NowMs() + 3650 * kDayMs); }},
      {"the cache deleted under a stamp of yesterday",
       [this] {
         SetStamp(NowMs() - kDayMs);
         ASSERT_TRUE(utils::DeleteRegTree(kCacheKey));
       }},
  };
  const std::string first = RunProbe();  // no stamp yet: probes and caches
  ASSERT_TRUE(first.find("vendor= ") == std::string::npos &&
              first.find("version= ") == std::string::npos)
      << "no OpenGL facts here: " << first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    if (HasFatalFailure()) return;
    const uint64_t before = NowMs();
    EXPECT_EQ(RunProbe(), first) << "the facts are probed again";
    const std::optional<uint64_t> probed = Stamp();
    ASSERT_TRUE(probed);
    EXPECT_GE(*probed, before) << "probed: the stamp is the probe's time";
    EXPECT_LE(*probed, NowMs());
    EXPECT_EQ(RunProbe(), first);
    EXPECT_EQ(Stamp(), probed) << "the next run probes nothing";
  }
}

TEST_F(ProbeGraphicsStamp, TheProbeWritesNoDriverCache) {
  const std::filesystem::path cache = root_.path() / "cache-home";
  std::filesystem::create_directories(cache);
  const test_support::ScopedEnv cache_home("XDG_CACHE_HOME", cache.c_str());
  const test_support::ScopedEnv no_disable("MESA_SHADER_CACHE_DISABLE", nullptr);
  const test_support::ScopedEnv no_folder("MESA_SHADER_CACHE_DIR", nullptr);
  const std::string facts = RunProbe();
  ASSERT_EQ(facts.find("vendor= "), std::string::npos) << "no OpenGL facts here: " << facts;
  EXPECT_TRUE(std::filesystem::is_empty(cache)) << "the driver wrote a cache";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.path())) {
    EXPECT_EQ(entry.path().string().find("shader_cache"), std::string::npos) << entry.path();
  }
}

}  // namespace
