/*
 * Tests graphics detection at two levels. Pure rules come first: classifying the GL vendor,
 * shortening the GL version, parsing a dxdiag report into DisplayCards, and matching cards to the
 * OpenGL vendor. GraphicInfoDetector is then driven by injected probes (a fixed clock, a counting
 * fake OpenGL query and a counting card collector). These tests check the per-executable cache
 * under HKLM Env\GraphicInfo, the HKCU Duration stamp that decides when to probe again, the store
 * process's background card collection saved under "dxdiag.exe", and concurrent fetches. The last
 * tests run the real Mesa probe, the dxdiag tool over a fake PCI tree, and RunDxdiag's stop flag
 * and time limit.
 */
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <fmt/core.h>

#include "common/env/registry_number.h"
#include "common/sysinfo/display_cards.h"
#include "common/sysinfo/graphic_info_detector.h"
#include "common/utils/registry.h"
#include "common/utils/text.h"
#include "platform/gl/driver_cache.h"
#include "platform/gl/opengl_probe.h"
#include "tests/common/sysinfo/probe_fixture.h"
#include "tests/support/test_util/scoped_env.h"
#include "tests/support/test_util/wait_until.h"
#include "tools/dxdiag/report.h"

namespace fs = std::filesystem;

namespace {

// 24 * 60 * 60 * 1000. Stamp ages below are whole multiples of it measured from the fixed kNow, so
// the results do not depend on the real clock.
constexpr uint64_t kDayMs = 86400000;
constexpr uint64_t kNow = 1760000000000;
// Only a detector named after the store executable runs the display-card collection; the installer
// name is used where no collection is wanted.
constexpr wchar_t kStoreExe[] = L"MirolanStore.exe";
constexpr wchar_t kInstallerExe[] = L"MirolanInstaller.exe";

std::vector<DisplayCard> Parse(const std::string& text) {
  std::istringstream in(text);
  return sysinfo::ParseDxdiagReport(in);
}

// Version and date default to placeholders, so matching tests that care only about name and maker
// can pass two arguments.
DisplayCard Card(std::string name, std::string maker, std::string version = "v", std::string date = "d") {
  return {std::move(name), std::move(maker), std::move(version), std::move(date)};
}

}  // namespace

TEST(GraphicsRulesTest, ClassifyGraphicsVendor) {
  struct Case {
    const char* vendor;
    const char* renderer;
    const char* cls;
  };
  // The vendor or the renderer can decide the class: "X" with an AMD renderer is AMD, and an "ATI"
  // vendor text also maps to AMD.
  const Case cases[] = {
      {"NVIDIA Corporation", "GeForce RTX 3060", "NVIDIA"},
      {"ATI Technologies Inc.", "Radeon RX 6600", "AMD"},
      {"X", "AMD Radeon", "AMD"},
      {"Intel", "Intel(R) UHD Graphics 630", "Intel"},
      {"Qualcomm", "Adreno (TM) 690", "Qualcomm"},
      {"microsoft corporation", "GDI Generic", "Microsoft"},
      {"nvidia", "lowercase", "UNKNOWN"},  // the first four are case-sensitive
      {"Mesa/X.org", "llvmpipe (LLVM 15.0.6, 256 bits)", "UNKNOWN"},
      {"NVIDIA", "Intel bridge", "NVIDIA"},  // first hit in order wins
      {"", "", "UNKNOWN"},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyGraphicsVendor(c.vendor, c.renderer), c.cls) << c.vendor;
}

TEST(GraphicsRulesTest, ShortGlVersion) {
  // Only the text before the first space is kept.
  EXPECT_EQ(sysinfo::ShortGlVersion("4.6.0 NVIDIA 531.41"), "4.6.0");
  EXPECT_EQ(sysinfo::ShortGlVersion("4.5"), "4.5");
  EXPECT_EQ(sysinfo::ShortGlVersion(""), "");
}

// The report shows the parser's rules. Lines before "Display Devices" are skipped. Keys match
// without regard to case ("card NAME"). A value is everything after the colon. A card is emitted
// at its Driver Date/Size line, and fields are not cleared between cards. The sound section's card
// is not listed.
TEST(GraphicsRulesTest, ParseDxdiagReport_Rules) {
  const std::string report =
      "Card name: Before the section\n"
      "Driver Date/Size: 1/1/2000, 1 bytes\n"
      "---------------\r\n"
      "Display Devices\r\n"
      "---------------\r\n"
      "           Card name: NVIDIA GeForce RTX 3060\r\n"
      "        Manufacturer: NVIDIA\r\n"
      "      Driver Version: 31.0.15.3161\r\n"
      "    Driver Date/Size: 3/8/2023 8:00:00 PM, 925344 bytes\r\n"
      "           card NAME: Intel(R) UHD Graphics\n"
      "    driver date/size: 4/1/2022\n"
      "        Manufacturer: after close is ignored\n"
      "-------------\n"
      "Sound Devices\n"
      "           Card name: Sound card\n"
      "    Driver Date/Size: 5/5/2020, 2 bytes\n";
  const auto cards = Parse(report);
  ASSERT_EQ(cards.size(), 2u);
  // The space after the colon stays, and the trailing CR of the CRLF lines is removed.
  EXPECT_EQ(cards[0].card_name, " NVIDIA GeForce RTX 3060");  // untrimmed, CR dropped
  EXPECT_EQ(cards[0].manufacturer, " NVIDIA");
  EXPECT_EQ(cards[0].driver_version, " 31.0.15.3161");
  EXPECT_EQ(cards[0].driver_date, " 3/8/2023 8:00:00 PM");  // cut before the comma
  // The second card carries the first card's maker and version.
  EXPECT_EQ(cards[1].card_name, " Intel(R) UHD Graphics");
  EXPECT_EQ(cards[1].manufacturer, " NVIDIA");
  EXPECT_EQ(cards[1].driver_version, " 31.0.15.3161");
  EXPECT_EQ(cards[1].driver_date, " 4/1/2022");
}

TEST(GraphicsRulesTest, ParseDxdiagReport_LastLineWithoutNewlineIgnored) {
  // The last line has no newline, so it is dropped and its Driver Date/Size never completes the
  // card; the same text with a newline gives one card.
  EXPECT_TRUE(Parse("Display Devices\nCard name: A\nDriver Date/Size: 1/1/2020").empty());
  EXPECT_EQ(Parse("Display Devices\nCard name: A\nDriver Date/Size: 1/1/2020\n").size(), 1u);
  EXPECT_TRUE(Parse("").empty());
}

TEST(GraphicsRulesTest, ParseDxdiagReport_BadUtf8Replaced) {
  // Each of the two bad bytes becomes its own U+FFFD, and the B after them is kept.
  const auto cards = Parse("Display Devices\nCard name: A\xff\xfe" "B\nDriver Date/Size: x\n");
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].card_name, " A\xEF\xBF\xBD\xEF\xBF\xBD" "B");
}

// The keyword is taken from the OpenGL vendor text and looked up in each card's manufacturer.
// opengl_card is the card that matches, and second_card is the first card that is not that one.
TEST(GraphicsRulesTest, MatchDisplayCards_Table) {
  const std::vector<DisplayCard> nvidia_second = {Card("Intel UHD", "Intel Corporation", "i", "di"),
                                                  Card("GeForce", "NVIDIA", "n", "dn")};
  auto m = sysinfo::MatchDisplayCards("NVIDIA Corporation", nvidia_second);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->opengl_card->driver_version, "n");
  EXPECT_EQ(m->second_card->card_name, "Intel UHD");  // the first card is the other one

  m = sysinfo::MatchDisplayCards("Intel", nvidia_second);
  EXPECT_EQ(m->opengl_card->driver_version, "i");
  EXPECT_EQ(m->second_card->card_name, "GeForce");

  // With a known keyword but no matching card, the result still exists, and second_card falls back
  // to the first card.
  m = sysinfo::MatchDisplayCards("Qualcomm", nvidia_second);  // no card names the keyword
  EXPECT_FALSE(m->opengl_card);
  EXPECT_EQ(m->second_card->card_name, "Intel UHD");

  // The maker "amd inc" matches, so the manufacturer is compared without regard to case.
  m = sysinfo::MatchDisplayCards("ATI Technologies AMD", {Card("Radeon", "amd inc")});
  EXPECT_EQ(m->opengl_card->card_name, "Radeon");
  EXPECT_FALSE(m->second_card);  // one card only

  // A vendor text with no known keyword gives no result at all.
  EXPECT_FALSE(sysinfo::MatchDisplayCards("Mesa/X.org", nvidia_second));
  // "Microsoft" is the last keyword; an Intel vendor text that also says Microsoft is Intel.
  m = sysinfo::MatchDisplayCards("Microsoft Intel", nvidia_second);
  EXPECT_EQ(m->opengl_card->driver_version, "i");
}

// A detector over fixed facts in a fresh machine root.
class DetectorTest : public ProbeTest {
 protected:
  // Builds probes with a fixed clock. The fake GL query counts its calls in gl_queries_ and fails
  // when gl_works_ is false. The fake collector counts in collections_ and returns a copy of the
  // given cards. The second-card delay is zero, so a store collection starts at once.
  GraphicsProbes Probes(const std::wstring& exe, std::vector<DisplayCard> cards = {}) {
    GraphicsProbes p;
    p.exe_name = exe;
    p.now_ms = [] { return kNow; };
    p.query_opengl = [this]() -> std::optional<platform::OpenglFacts> {
      ++gl_queries_;
      if (!gl_works_) return std::nullopt;
      return platform::OpenglFacts{"NVIDIA Corporation", "NVIDIA GeForce RTX 3060/PCIe/SSE2",
                                   "4.6.0 NVIDIA 531.41", 4, 6};
    };
    p.collect_display_cards = [this, cards](const std::atomic<bool>&) {
      ++collections_;
      return cards;
    };
    p.second_card_delay = std::chrono::seconds(0);
    return p;
  }
  // The stamp lives per user under Duration, in a value named "FetchOpenglInfo" followed by the
  // executable name, apart from the HKLM facts cache.
  void SetStamp(const std::wstring& exe, uint64_t ms) {
    utils::WriteRegQword(platform::HKEY_CURRENT_USER, L"SOFTWARE\\Zorvane\\Mirolan\\Duration",
                         L"FetchOpenglInfo" + exe, ms);
  }
  std::optional<uint64_t> Stamp(const std::wstring& exe) {
    return env::ReadRegQword(platform::HKEY_CURRENT_USER, L"SOFTWARE\\Zorvane\\Mirolan\\Duration",
                             L"FetchOpenglInfo" + exe);
  }
  static std::wstring Key(const std::wstring& sub) {
    return L"SOFTWARE\\Zorvane\\Mirolan\\Env\\GraphicInfo\\" + sub;
  }
  std::string Text(const std::wstring& sub, const wchar_t* name) {
    return utils::WideToUtf8(utils::ReadRegString(platform::HKEY_LOCAL_MACHINE, Key(sub), name, L"<none>"));
  }
  std::optional<uint64_t> Number(const std::wstring& sub, const wchar_t* name) {
    return env::ReadRegQword(platform::HKEY_LOCAL_MACHINE, Key(sub), name);
  }

  // These are atomic because the collector and the GL query can run on the detector's other
  // threads.
  std::atomic<int> gl_queries_{0};
  std::atomic<int> collections_{0};
  bool gl_works_ = true;
};

// Fresh root with no stamp and no cache: the first fetch probes, stores the facts under the
// installer's key and stamps kNow.
TEST_F(DetectorTest, NoStamp_ProbeSaveAndStamp) {
  GraphicInfoDetector d(Probes(kInstallerExe));
  EXPECT_EQ(d.Read().opengl_version, "");  // nothing cached yet
  d.FetchOpenglInfo();
  const auto v = d.Read();
  EXPECT_TRUE(v.ready);
  EXPECT_EQ(gl_queries_, 1);
  EXPECT_EQ(v.opengl_version, "4.6.0");
  EXPECT_EQ(v.opengl_major, 4);
  EXPECT_EQ(v.opengl_minor, 6);
  EXPECT_EQ(v.vendor_class, "NVIDIA");
  EXPECT_EQ(Text(kInstallerExe, L"OpenglVendor"), "NVIDIA Corporation");
  EXPECT_EQ(Text(kInstallerExe, L"OpenglVersion"), "4.6.0");
  EXPECT_EQ(Number(kInstallerExe, L"OpenglMajorVersion"), 4u);
  EXPECT_EQ(Stamp(kInstallerExe), kNow);
  EXPECT_EQ(collections_, 0);  // not the store's process
}

// The first detector fills the cache; the stamp is then backdated by six days, which is still
// fresh, so the next detector reads the cache and leaves the stamp alone.
TEST_F(DetectorTest, StampSixDaysOld_CachedFactsNoProbe) {
  {
    GraphicInfoDetector first(Probes(kInstallerExe));
    first.FetchOpenglInfo();
  }
  SetStamp(kInstallerExe, kNow - 6 * kDayMs);
  gl_queries_ = 0;
  GraphicInfoDetector d(Probes(kInstallerExe));
  d.FetchOpenglInfo();
  EXPECT_EQ(gl_queries_, 0);
  const auto v = d.Read();
  EXPECT_TRUE(v.ready);
  EXPECT_EQ(v.opengl_renderer, "NVIDIA GeForce RTX 3060/PCIe/SSE2");
  EXPECT_EQ(v.vendor_class, "NVIDIA");
  EXPECT_EQ(Stamp(kInstallerExe), kNow - 6 * kDayMs);
}

TEST_F(DetectorTest, StampEightDaysOld_ProbedAgain) {
  // Eight days is past the one-week limit, so the query runs once.
  SetStamp(kInstallerExe, kNow - 8 * kDayMs);
  GraphicInfoDetector d(Probes(kInstallerExe));
  d.FetchOpenglInfo();
  EXPECT_EQ(gl_queries_, 1);
}

// With the facts cached, the stamp alone decides: a probe more than a week old is probed again,
// and so is one stamped in the future by a clock that ran ahead (a week from that stamp may be
// years away). A probe rewrites the stamp with now.
TEST_F(DetectorTest, StampDecidesWhenTheCacheIsThere) {
  struct Case {
    const char* what;
    uint64_t stamp;
    bool probed;
  };
  // The limit is inclusive: an age of exactly 7 * kDayMs is still fresh, and one millisecond more
  // makes a probe. Any stamp later than kNow is treated as stale.
  const Case cases[] = {
      {"now", kNow, false},
      {"six days ago", kNow - 6 * kDayMs, false},
      {"exactly a week ago", kNow - 7 * kDayMs, false},
      {"a week and a millisecond ago", kNow - 7 * kDayMs - 1, true},
      {"a millisecond ahead", kNow + 1, true},
      {"ten years ahead", kNow + 3650 * kDayMs, true},
      {"at the end of time", UINT64_MAX, true},
  };
  {
    GraphicInfoDetector first(Probes(kInstallerExe));
    first.FetchOpenglInfo();
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetStamp(kInstallerExe, c.stamp);
    gl_queries_ = 0;
    GraphicInfoDetector d(Probes(kInstallerExe));
    d.FetchOpenglInfo();
    EXPECT_EQ(gl_queries_, c.probed ? 1 : 0);
    // A probe rewrites the stamp with kNow; a skipped probe leaves the case's stamp as it was.
    EXPECT_EQ(Stamp(kInstallerExe), c.probed ? kNow : c.stamp);
    EXPECT_EQ(d.Read().opengl_version, "4.6.0");
    // A second fetch on the same detector must not probe again, even after a stale stamp.
    d.FetchOpenglInfo();
    EXPECT_EQ(gl_queries_, c.probed ? 1 : 0) << "one probe per stale stamp";
  }
}

// A failed install deletes the product key with the cached facts while the user's stamp stays:
// the next detector probes once, whatever the stamp says, and caches the facts again. Another
// executable's cache does not stand in for this one's.
TEST_F(DetectorTest, CacheDeletedUnderAFreshStamp_ProbedOnce) {
  {
    GraphicInfoDetector first(Probes(kInstallerExe));
    first.FetchOpenglInfo();
    // The store's cache is filled as well, to show that it does not stand in for the installer's
    // deleted one.
    GraphicInfoDetector store(Probes(kStoreExe));
    store.FetchOpenglInfo();
  }
  ASSERT_TRUE(utils::DeleteRegTree(Key(kInstallerExe)));
  SetStamp(kInstallerExe, kNow - kDayMs);
  gl_queries_ = 0;
  GraphicInfoDetector d(Probes(kInstallerExe));
  // With its key deleted, the new detector starts with empty values before any fetch.
  EXPECT_EQ(d.Read().opengl_vendor, "");
  d.FetchOpenglInfo();
  d.FetchOpenglInfo();
  EXPECT_EQ(gl_queries_, 1);
  EXPECT_EQ(d.Read().opengl_vendor, "NVIDIA Corporation");
  EXPECT_EQ(Text(kInstallerExe, L"OpenglVersion"), "4.6.0");
  EXPECT_EQ(Stamp(kInstallerExe), kNow);

  // Cached again: the next detector keeps to the stamp.
  gl_queries_ = 0;
  GraphicInfoDetector next(Probes(kInstallerExe));
  next.FetchOpenglInfo();
  EXPECT_EQ(gl_queries_, 0);
}

// A cache that cannot be written (the registry store refuses) is probed once per detector, not
// at every fetch.
TEST_F(DetectorTest, CacheThatCannotBeWritten_ProbedOncePerDetector) {
  SetStamp(kInstallerExe, kNow - kDayMs);
  // The HKLM GraphicInfo tree refuses writes, so nothing can be cached. The day-old stamp would
  // count as fresh, but with no cache a probe is still needed.
  ASSERT_EQ(platform::RegDenyWrites(platform::HKEY_LOCAL_MACHINE,
                                    L"SOFTWARE\\Zorvane\\Mirolan\\Env\\GraphicInfo", true),
            platform::ERROR_SUCCESS);
  GraphicInfoDetector d(Probes(kInstallerExe));
  d.FetchOpenglInfo();
  d.FetchOpenglInfo();
  EXPECT_EQ(gl_queries_, 1);
  // The failed write leaves no major version behind; the detector alone remembers that it has
  // probed.
  EXPECT_FALSE(Number(kInstallerExe, L"OpenglMajorVersion"));
}

TEST_F(DetectorTest, NoOpenGl_CachedFactsStayStampRenewed) {
  {
    GraphicInfoDetector first(Probes(kInstallerExe));
    first.FetchOpenglInfo();
  }
  // Stamp 1 is far more than a week old, so a probe is attempted, and it fails because gl_works_
  // is false.
  SetStamp(kInstallerExe, 1);
  gl_works_ = false;
  GraphicInfoDetector d(Probes(kInstallerExe));
  d.FetchOpenglInfo();
  // The failed probe keeps the cached facts and still renews the stamp to kNow, so by the one-week
  // rule the next detectors within a week do not probe.
  EXPECT_EQ(d.Read().opengl_vendor, "NVIDIA Corporation");
  EXPECT_EQ(Stamp(kInstallerExe), kNow);
}

// The fake GL vendor is NVIDIA, so the card listed second is the OpenGL card and the Intel card
// becomes the second card. Both are saved under the "dxdiag.exe" subkey, not under the
// executable's own key.
TEST_F(DetectorTest, StoreProcess_TwoAdapters_OpenGlOneListedSecond) {
  {
    GraphicInfoDetector d(Probes(kStoreExe, {Card(" Intel UHD", " Intel Corporation", " 27.20", " 1/2/2023"),
                                             Card(" NVIDIA GeForce", " NVIDIA", " 31.0", " 3/8/2023")}));
    d.FetchOpenglInfo();
  }  // the destructor joins the collector
  EXPECT_EQ(collections_, 1);
  const std::wstring dx = L"dxdiag.exe";
  EXPECT_EQ(Text(dx, L"OpenglDriverVersion"), " 31.0");
  EXPECT_EQ(Text(dx, L"OpenglDriverPublishDate"), " 3/8/2023");
  EXPECT_EQ(Text(dx, L"SecondGCVendor"), " Intel Corporation");
  EXPECT_EQ(Text(dx, L"SecondGCRenderer"), " Intel UHD");
  EXPECT_EQ(Text(dx, L"SecondGCDriverVersion"), " 27.20");
  EXPECT_EQ(Number(dx, L"GraphicCardCount"), 2u);
  // A later detector loads them.
  GraphicInfoDetector later(Probes(kStoreExe));
  const auto v = later.Read();
  EXPECT_EQ(v.card_count, 2);
  EXPECT_EQ(v.second_renderer, " Intel UHD");
}

TEST_F(DetectorTest, StoreProcess_OneAdapter_CountOneSavedSecondEmpty) {
  {
    GraphicInfoDetector d(Probes(kStoreExe, {Card("NVIDIA GeForce", "NVIDIA", "31.0", "3/8/2023")}));
    d.FetchOpenglInfo();
  }
  EXPECT_EQ(Number(L"dxdiag.exe", L"GraphicCardCount"), 1u);
  // With one card there is no second card, so its renderer value is never written.
  EXPECT_EQ(Text(L"dxdiag.exe", L"SecondGCRenderer"), "<none>");
  EXPECT_EQ(Text(L"dxdiag.exe", L"OpenglDriverVersion"), "31.0");
}

// An empty report still counts as one collection but writes no card count.
TEST_F(DetectorTest, StoreProcess_NoReport_NothingSaved) {
  {
    GraphicInfoDetector d(Probes(kStoreExe, {}));
    d.FetchOpenglInfo();
  }
  EXPECT_EQ(collections_, 1);
  EXPECT_FALSE(Number(L"dxdiag.exe", L"GraphicCardCount"));
}

TEST_F(DetectorTest, StoreProcess_FreshCache_DelayedCollectionOnce) {
  {
    // The installer's detector runs the only real probe here, so gl_queries_ ends at 1.
    GraphicInfoDetector first(Probes(kInstallerExe));
    first.FetchOpenglInfo();
  }
  // The store's own cache: fresh, renderer known, no second adapter, no count yet.
  {
    GraphicInfoDetector seed(Probes(kStoreExe));
    seed.WriteGraphicInfoString(L"OpenglRenderer", "GeForce", false);
    seed.WriteGraphicInfoString(L"OpenglVendor", "NVIDIA Corporation", false);
  }
  // A day-old stamp with the cache present means no GL probe. The missing card count alone starts
  // the delayed collection.
  SetStamp(kStoreExe, kNow - kDayMs);
  {
    GraphicInfoDetector d(Probes(kStoreExe, {Card("GeForce", "NVIDIA"), Card("Intel", "Intel")}));
    EXPECT_FALSE(d.HasGraphicCardCount());
    d.FetchOpenglInfo();
    d.FetchOpenglInfo();  // at most one collection per process
    // The task runs in the background; a detector going away would stop it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls for up to ten seconds, because leaving the scope earlier would run the destructor and
    // stop the task before it writes.
    while (!d.HasGraphicCardCount() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  EXPECT_EQ(gl_queries_, 1);  // only the installer's probe
  EXPECT_EQ(collections_, 1);
  EXPECT_EQ(Number(L"dxdiag.exe", L"GraphicCardCount"), 2u);
}

TEST_F(DetectorTest, DestructorStopsTheDelayedTaskEarly) {
  {
    GraphicInfoDetector seed(Probes(kStoreExe));
    seed.WriteGraphicInfoString(L"OpenglRenderer", "GeForce", false);
  }
  SetStamp(kStoreExe, kNow - kDayMs);
  // A 60-second delay makes sure the collection has not started when the detector goes away.
  GraphicsProbes p = Probes(kStoreExe, {Card("GeForce", "NVIDIA")});
  p.second_card_delay = std::chrono::seconds(60);
  const auto start = std::chrono::steady_clock::now();
  {
    GraphicInfoDetector d(std::move(p));
    d.FetchOpenglInfo();
  }
  // The destructor must end the wait long before the 60 seconds pass, and the collector must never
  // run.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(collections_, 0);
}

// Whether the thread `tid` of this process sleeps in the kernel (here: waits on a lock).
bool ThreadSleeps(pid_t tid) {
  // In /proc the state letter follows ") " after the command name. rfind finds the last ')',
  // because the name itself may contain parentheses. 'S' is interruptible sleep, which also covers
  // lock waits.
  std::ifstream stat(fmt::format("/proc/self/task/{}/stat", tid));
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t name_end = text.rfind(')');
  return name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] == 'S';
}

// The environment record and the reporter's start-up thread may fetch at the same time: the
// second waits for the first one's probe and probes nothing.
TEST_F(DetectorTest, ConcurrentFetchesOnAStaleCacheProbeOnce) {
  std::mutex gate_mutex;
  std::condition_variable gate;
  bool first_probing = false;
  bool release = false;
  GraphicsProbes p = Probes(kInstallerExe);
  // Wraps the fake query: the first caller announces itself and blocks until release, and later
  // callers go straight through. Only one query is expected in any case.
  p.query_opengl = [&, inner = p.query_opengl]() {
    {
      std::unique_lock lock(gate_mutex);
      if (!first_probing) {  // the first probe is held until the second caller has come
        first_probing = true;
        gate.notify_all();
        gate.wait(lock, [&] { return release; });
      }
    }
    return inner();
  };
  GraphicInfoDetector d(std::move(p));
  std::thread first([&] { d.FetchOpenglInfo(); });
  {
    std::unique_lock lock(gate_mutex);
    // Waits until the first thread is inside the probe, so the second fetch surely overlaps it.
    gate.wait(lock, [&] { return first_probing; });
  }
  std::atomic<pid_t> second_tid{0};
  std::atomic<bool> second_done{false};
  std::optional<GraphicInfoDetector::Values> second_saw;
  std::thread second([&] {
    // The kernel thread id lets ThreadSleeps look at this thread's state in /proc.
    second_tid = gettid();
    d.FetchOpenglInfo();
    second_saw = d.Read();
    second_done = true;
  });
  // Held until the second caller waits, or has returned without waiting.
  EXPECT_TRUE(test_support::WaitUntil(
      [&] { return second_done || (second_tid != 0 && ThreadSleeps(second_tid)); }));
  EXPECT_FALSE(second_done) << "the second caller returned while the first one probed";
  {
    std::lock_guard lock(gate_mutex);
    release = true;
  }
  gate.notify_all();
  first.join();
  second.join();
  // One query in total shows that the second caller took the first one's result instead of
  // probing.
  EXPECT_EQ(gl_queries_, 1);
  ASSERT_TRUE(second_saw);
  EXPECT_TRUE(second_saw->ready);
  EXPECT_EQ(second_saw->opengl_version, "4.6.0") << "the second caller has the first one's facts";
  EXPECT_EQ(Stamp(kInstallerExe), kNow);
}

TEST_F(DetectorTest, ReadersWaitForReady) {
  GraphicInfoDetector d(Probes(kInstallerExe));
  std::atomic<bool> woke{false};
  std::thread reader([&] {
    // WaitReady blocks until a fetch marks the values ready; if the fetch comes first, it returns
    // at once.
    d.WaitReady();
    woke = true;
  });
  d.FetchOpenglInfo();
  reader.join();
  EXPECT_TRUE(woke);
}

TEST_F(ProbeTest, RealOpenGlProbe_MesaSoftwareRenderer) {
  // The driver's shader cache is off for the probe: nothing is written where the driver would
  // put it (XDG_CACHE_HOME comes before the real home).
  test_support::ScopedEnv no_disable("MESA_SHADER_CACHE_DISABLE", nullptr);
  test_support::ScopedEnv cache_dir("MESA_SHADER_CACHE_DIR", nullptr);
  // Any cache the driver wrote would land under root_/cache, which is checked to be empty at the
  // end.
  test_support::ScopedEnv cache_home("XDG_CACHE_HOME", (root_ / "cache").c_str());
  fs::create_directories(root_ / "cache");
  platform::KeepDriverCachesOff();
  const auto facts = platform::QueryOpenglFacts();
  ASSERT_TRUE(facts) << "EGL with Mesa is needed (libegl1, libegl-mesa0, libgl1-mesa-dri)";
  EXPECT_FALSE(facts->vendor.empty());
  EXPECT_FALSE(facts->renderer.empty());
  EXPECT_FALSE(facts->version.empty());
  ASSERT_TRUE(facts->core_major);
  // major * 10 + minor must be at least 32, i.e. core 3.2 or later; for example 4.6 gives 46.
  EXPECT_GE(*facts->core_major * 10 + *facts->core_minor, 32);
  // The real probe through the detector: saved and stamped.
  GraphicsProbes probes = RealGraphicsProbes();
  // Its own executable name keeps this cache and stamp in their own registry entries.
  probes.exe_name = L"probe_test.exe";
  GraphicInfoDetector d(probes);
  d.FetchOpenglInfo();
  const auto v = d.Read();
  EXPECT_EQ(v.opengl_renderer, facts->renderer);
  EXPECT_EQ(v.opengl_version, sysinfo::ShortGlVersion(facts->version));
  EXPECT_EQ(v.opengl_major, *facts->core_major);
  EXPECT_TRUE(fs::is_empty(root_ / "cache")) << "the driver wrote a cache";
}

TEST_F(ProbeTest, DxdiagTool_ReportOfFakePciTreeParses) {
  const fs::path pci = root_ / "pci";
  const auto device = [&](const std::string& addr, const std::string& klass, const std::string& vendor,
                          const std::string& dev) {
    WriteFile(pci / addr / "class", klass + "\n");
    WriteFile(pci / addr / "vendor", vendor + "\n");
    WriteFile(pci / addr / "device", dev + "\n");
  };
  // PCI class 0x03xxxx is a display controller (0x030000 VGA, 0x038000 other display) and 0x0403
  // is audio, so only the first two are listed.
  device("0000:01:00.0", "0x030000", "0x10de", "0x2504");
  device("0000:00:02.0", "0x038000", "0x8086", "0x9bc4");
  device("0000:00:1f.3", "0x040300", "0x8086", "0x06c8");  // audio: not a display device
  const auto devices = dxdiag::ListDisplayDevices(pci);
  ASSERT_EQ(devices.size(), 2u);
  // The Intel device at 0000:00:02.0 comes first, although it was written second.
  EXPECT_EQ(devices[0].manufacturer, "Intel Corporation");
  EXPECT_EQ(devices[1].manufacturer, "NVIDIA");
  // The tool's report text must go through the same parser that reads real dxdiag reports.
  const auto cards = Parse(dxdiag::ReportText(devices));
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[1].manufacturer, " NVIDIA");
  EXPECT_NE(cards[1].card_name.find("NVIDIA"), std::string::npos);
  auto m = sysinfo::MatchDisplayCards("NVIDIA Corporation", cards);
  EXPECT_EQ(m->second_card->manufacturer, " Intel Corporation");
}

TEST_F(ProbeTest, DxdiagTool_RunByPathWritesTheReport) {
  std::atomic<bool> stop{false};
  const fs::path report = root_ / "MirolanStore_dxdiag.log";
  // DXDIAG_BIN is the path of the built tool; its report must contain both the display and the
  // sound section.
  sysinfo::RunDxdiag(DXDIAG_BIN, report, std::chrono::seconds(30), stop);
  const std::string text = ReadFile(report);
  EXPECT_NE(text.find("Display Devices"), std::string::npos);
  EXPECT_NE(text.find("Sound Devices"), std::string::npos);
  // A path with blanks and quotes stays one argument.
  const fs::path odd = root_ / "a b\"c" / "r.log";
  fs::create_directories(odd.parent_path());
  sysinfo::RunDxdiag(DXDIAG_BIN, odd, std::chrono::seconds(30), stop);
  EXPECT_TRUE(fs::exists(odd));
}

TEST_F(ProbeTest, RunDxdiag_StopFlagKillsAHangingProgram) {
  const fs::path script = root_ / "hang.sh";
  // exec replaces the shell with sleep, so stopping the child ends the sleeping process itself.
  WriteFile(script, "#!/bin/sh\nexec sleep 30\n");
  fs::permissions(script, fs::perms::owner_all);
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
  });
  const auto start = std::chrono::steady_clock::now();
  // The stop flag turns true after 200 ms. RunDxdiag must give up with an empty result well before
  // the script's 30 seconds.
  EXPECT_TRUE(sysinfo::RunDxdiag(script, root_ / "r.log", std::chrono::seconds(60), stop).empty());
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // And the time limit alone.
  std::atomic<bool> never{false};
  // With the flag never set, the 200 ms limit alone must end the run, again with an empty result.
  EXPECT_TRUE(sysinfo::RunDxdiag(script, root_ / "r.log", std::chrono::milliseconds(200), never).empty());
}
