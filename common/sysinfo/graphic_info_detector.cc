/*
 * Keeps the machine's OpenGL and display-adapter facts in memory, loads them from a registry cache
 * at construction and refreshes them through injected probes. FetchOpenglInfo decides whether to
 * query OpenGL again from three things: a per-user millisecond stamp, the detector's own last
 * probe time and whether the cache key exists. After a probe it saves the facts and may start an
 * adapter-collecting thread; otherwise it may start a delayed task. Collected adapters reach
 * DeliverCards, which applies them once an OpenGL vendor is known and otherwise parks them for
 * QueryOpenglInfo to apply. Matching runs at most once per detector, and callers block in
 * WaitReady until a fetch has set the ready flag.
 */
#include "common/sysinfo/graphic_info_detector.h"

#include <algorithm>

#include "common/env/product_env.h"
#include "common/env/registry_number.h"
#include "common/sysinfo/run_capture.h"
#include "common/utils/registry.h"
#include "common/utils/system.h"
#include "common/utils/text.h"
#include "platform/base/thread_start.h"
#include "platform/base/wide.h"
#include "platform/registry/scoped_key.h"

namespace {

// One week in milliseconds: 7 × 24 × 3600 × 1000 = 604800000, compared with the difference of two
// now_ms readings.
constexpr uint64_t kOneWeekMs = 604800000;
// The time limit handed to RunDxdiag by the real probes.
constexpr std::chrono::minutes kDxdiagLimit{2};

// Each executable keeps its own stamp value, e.g. an exe_name of "a.exe" gives
// "FetchOpenglInfoa.exe".
std::wstring StampName(const std::wstring& exe_name) { return L"FetchOpenglInfo" + exe_name; }

// Whether the last probe at `last` is stale at `now`: more than a week old, or stamped later than
// now by a clock that ran ahead and was set right since (a week from that stamp may be years
// away, and every event until then would carry no OpenGL facts).
bool ProbeStale(uint64_t last, uint64_t now) { return last > now || now - last > kOneWeekMs; }

}  // namespace

// The lambdas run later, when the detector calls them; the module name is read here once and
// captured by value for the report path. second_card_delay keeps its default of 60 seconds.
GraphicsProbes RealGraphicsProbes() {
  GraphicsProbes p;
  p.exe_name = utils::ModuleFileName();
  p.query_opengl = [] { return platform::QueryOpenglFacts(); };
  // The report path is rebuilt at each call from the captured name. The stop flag is passed
  // through so the destructor can end a running dxdiag.
  p.collect_display_cards = [exe = p.exe_name](const std::atomic<bool>& stop) {
    const std::filesystem::path report =
        platform::PathFromWide(ProductEnv::Instance().TempDir(0)) /
        platform::PathFromWide(utils::ExeNamePrefix(exe) + L"dxdiag.log");
    return sysinfo::RunDxdiag(sysinfo::CompanionProgram("dxdiag"), report, kDxdiagLimit, stop);
  };
  // Wall-clock milliseconds since the epoch, the scale of the stored stamp; a clock set back makes
  // the stamp lie in the future, which ProbeStale treats as stale.
  p.now_ms = [] {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  };
  return p;
}

// Fills values_ from both cache subkeys before any fetch, so Read returns cached facts even if
// FetchOpenglInfo never runs; ready stays false until a fetch completes.
GraphicInfoDetector::GraphicInfoDetector(GraphicsProbes probes) : probes_(std::move(probes)) {
  LoadOpenglInfo();
  LoadSecondGraphicCardInfo();
}

// stop_ is set before tasks_mutex_ is taken, so a start lambda holding that mutex either sees
// stop_ and starts nothing or has already started a task that the joins below wait for. The task
// bodies check stop_ and the probe receives it, so the waits need not last the full delay.
GraphicInfoDetector::~GraphicInfoDetector() {
  stop_ = true;
  std::lock_guard lock(tasks_mutex_);
  if (collector_.joinable()) collector_.join();
  if (delayed_task_.valid()) delayed_task_.wait();
}

// A function-local static, built on the first call; ProductEnv must be initialised before that
// call because the constructor reads the cache.
GraphicInfoDetector& GraphicInfoDetector::GetInstance() {
  static GraphicInfoDetector detector(RealGraphicsProbes());
  return detector;
}

// E.g. EnvKey() + "\GraphicInfo\dxdiag.exe" for adapter values, or + "\GraphicInfo\" + the
// executable's name for OpenGL values. OpenGL facts are therefore kept per executable, while
// adapter facts share one subkey.
std::wstring GraphicInfoDetector::CacheKey(bool dxdiag) const {
  return ProductEnv::Instance().EnvKey() + L"\\GraphicInfo\\" +
         (dxdiag ? std::wstring(L"dxdiag.exe") : probes_.exe_name);
}

bool GraphicInfoDetector::WriteGraphicInfoString(const std::wstring& name, const std::string& value,
                                                 bool dxdiag) {
  // Stored as a wide registry string after UTF-8 to UTF-16 conversion; ReadGraphicInfoString
  // converts it back.
  return utils::WriteRegString(platform::HKEY_LOCAL_MACHINE, CacheKey(dxdiag), name,
                               utils::Utf8ToWide(value));
}

bool GraphicInfoDetector::WriteGraphicInfoNumber(const std::wstring& name, int64_t value,
                                                 bool dxdiag) {
  // Stored as a QWORD; a negative value keeps its bits through the unsigned cast, and the cast
  // back in ReadGraphicInfoNumber restores it.
  return utils::WriteRegQword(platform::HKEY_LOCAL_MACHINE, CacheKey(dxdiag), name,
                              static_cast<uint64_t>(value));
}

std::string GraphicInfoDetector::ReadGraphicInfoString(const std::wstring& name, bool dxdiag) const {
  // A missing value reads as the empty default.
  return utils::WideToUtf8(utils::ReadRegString(platform::HKEY_LOCAL_MACHINE, CacheKey(dxdiag), name, L""));
}

int64_t GraphicInfoDetector::ReadGraphicInfoNumber(const std::wstring& name, bool dxdiag) const {
  // A missing or unreadable value gives 0, so counts and versions default to 0.
  return static_cast<int64_t>(
      env::ReadRegQword(platform::HKEY_LOCAL_MACHINE, CacheKey(dxdiag), name).value_or(0));
}

// Presence, not value, decides. A count is saved only after a match, so any stored count tells
// FetchOpenglInfo not to schedule another delayed collection.
bool GraphicInfoDetector::HasGraphicCardCount() const {
  std::lock_guard lock(value_mutex_);
  return env::ReadRegQword(platform::HKEY_LOCAL_MACHINE, CacheKey(true), L"GraphicCardCount")
      .has_value();
}

void GraphicInfoDetector::LoadOpenglInfo() {
  std::lock_guard lock(value_mutex_);
  values_.opengl_vendor = ReadGraphicInfoString(L"OpenglVendor", false);
  values_.opengl_renderer = ReadGraphicInfoString(L"OpenglRenderer", false);
  values_.opengl_version = ReadGraphicInfoString(L"OpenglVersion", false);
  values_.opengl_major = static_cast<int>(ReadGraphicInfoNumber(L"OpenglMajorVersion", false));
  values_.opengl_minor = static_cast<int>(ReadGraphicInfoNumber(L"OpenglMinorVersion", false));
  // The vendor class is not cached; it is derived again from the cached vendor and renderer.
  values_.vendor_class = ClassifyGraphicsVendor(values_.opengl_vendor, values_.opengl_renderer);
}

void GraphicInfoDetector::SaveOpenglInfo() {
  std::lock_guard lock(value_mutex_);
  // All five values are written even after a failed query, which leaves values_ untouched, so the
  // loaded values are written back unchanged.
  WriteGraphicInfoString(L"OpenglVendor", values_.opengl_vendor, false);
  WriteGraphicInfoString(L"OpenglRenderer", values_.opengl_renderer, false);
  WriteGraphicInfoString(L"OpenglVersion", values_.opengl_version, false);
  WriteGraphicInfoNumber(L"OpenglMajorVersion", values_.opengl_major, false);
  WriteGraphicInfoNumber(L"OpenglMinorVersion", values_.opengl_minor, false);
}

void GraphicInfoDetector::LoadSecondGraphicCardInfo() {
  std::lock_guard lock(value_mutex_);
  values_.driver_version = ReadGraphicInfoString(L"OpenglDriverVersion", true);
  values_.driver_date = ReadGraphicInfoString(L"OpenglDriverPublishDate", true);
  values_.second_vendor = ReadGraphicInfoString(L"SecondGCVendor", true);
  values_.second_renderer = ReadGraphicInfoString(L"SecondGCRenderer", true);
  values_.second_driver_version = ReadGraphicInfoString(L"SecondGCDriverVersion", true);
  values_.second_driver_date = ReadGraphicInfoString(L"SecondGCDriverPublishDate", true);
  const int64_t cached = ReadGraphicInfoNumber(L"GraphicCardCount", true);
  // Any cached count below 2, including a missing one read as 0, becomes 1: e.g. 0 -> 1, 1 -> 1, 2
  // -> 2.
  values_.card_count = cached >= 2 ? cached : 1;
}

void GraphicInfoDetector::SaveSecondGraphicCardInfo() {
  std::lock_guard lock(value_mutex_);
  // Pairs each value name with a member pointer, so the loop writes every text while the mutex
  // taken here is held.
  const std::pair<const wchar_t*, const std::string*> texts[] = {
      {L"OpenglDriverVersion", &values_.driver_version},
      {L"OpenglDriverPublishDate", &values_.driver_date},
      {L"SecondGCVendor", &values_.second_vendor},
      {L"SecondGCRenderer", &values_.second_renderer},
      {L"SecondGCDriverVersion", &values_.second_driver_version},
      {L"SecondGCDriverPublishDate", &values_.second_driver_date}};
  for (const auto& [name, value] : texts) {
    // Empty texts are skipped, so an earlier cached value is not erased.
    if (!value->empty()) WriteGraphicInfoString(name, *value, true);
  }
  // The count is written whatever its value.
  WriteGraphicInfoNumber(L"GraphicCardCount", values_.card_count, true);
}

// Only ERROR_FILE_NOT_FOUND counts as missing; any other open failure is treated as a present
// cache. The 64-bit registry view is requested explicitly.
bool GraphicInfoDetector::CacheMissing() const {
  platform::ScopedKey key;
  return platform::RegOpenKeyExW(platform::HKEY_LOCAL_MACHINE, CacheKey(false).c_str(), 0,
                                 platform::KEY_READ | platform::KEY_WOW64_64KEY,
                                 key.receive()) == platform::ERROR_FILE_NOT_FOUND;
}

// A case-insensitive substring test on the executable's file name.
bool GraphicInfoDetector::IsStoreProcess() const {
  return utils::ContainsNoCase(probes_.exe_name, L"MirolanStore");
}

void GraphicInfoDetector::FetchOpenglInfo() {
  // A second caller waits here for the first one's probe. It then reads the stamp that probe
  // wrote; the probe's time kept in memory also covers a stamp that could not be written.
  std::lock_guard fetch_lock(fetch_mutex_);
  const utils::DurationStamp stamp(StampName(probes_.exe_name), ProductEnv::Instance().RegistryKey(0));
  // E.g. a stamp of 1000 and last_probe_ms_ of 5000 give 5000, so staleness is measured from this
  // detector's own probe.
  const uint64_t last = std::max(stamp.Get(), last_probe_ms_);
  const uint64_t now = probes_.now_ms();
  // The cache can go while the user's stamp stays (a failed install deletes the product key):
  // probe then, once per detector, whatever the stamp says.
  const bool cache_lost = last_probe_ms_ == 0 && CacheMissing();
  // E.g. with last = 1000, now = 1000 + 604800001 probes but now = 1000 + 604800000 does not,
  // because the test is strictly greater; last = now + 1 probes at once.
  if (cache_lost || ProbeStale(last, now)) {
    // After a failed query the cached values are saved back and the stamp still advances, so the
    // query is not retried until the stamp is stale again.
    QueryOpenglInfo();
    SaveOpenglInfo();
    last_probe_ms_ = now;
    // The write's result is ignored; last_probe_ms_ covers a failed write within this detector.
    utils::WriteRegQword(platform::HKEY_CURRENT_USER, stamp.key_path(), stamp.value_name(), now);
    // After a fresh probe the store process collects adapters at once on its own thread.
    // collect_once_ is shared with the delayed branch, so a process starts at most one collection.
    if (IsStoreProcess()) {
      std::call_once(collect_once_, [this] {
        std::lock_guard lock(tasks_mutex_);
        // Without a thread (a process limit) the adapters are not collected this run.
        if (!stop_) platform::StartThread(collector_, [this] { GetSecondGraphicCardInfo(); });
      });
    }
  } else {
    // Without a probe, a delayed collection starts only when a renderer is cached, no second
    // adapter is cached and no count was ever saved. The flags are copied under the mutex and
    // tested after it is released, because HasGraphicCardCount takes the same non-recursive mutex.
    bool renderer_known = false;
    bool second_empty = false;
    {
      std::lock_guard lock(value_mutex_);
      renderer_known = !values_.opengl_renderer.empty();
      second_empty = values_.second_renderer.empty();
    }
    if (renderer_known && second_empty && IsStoreProcess() && !HasGraphicCardCount()) {
      std::call_once(collect_once_, [this] {
        std::lock_guard lock(tasks_mutex_);
        if (!stop_) {
          // The delay runs inside DelayGetSecondGraphicCardInfo, so this call returns without
          // waiting for it.
          platform::StartAsync(delayed_task_, [this] { DelayGetSecondGraphicCardInfo(); });
        }
      });
    }
  }
  {
    std::lock_guard lock(value_mutex_);
    // Set on every path, including a failed query, so WaitReady does not hang after a fetch has
    // run.
    values_.ready = true;
  }
  // Notified after the lock is released; waiters test the flag under value_mutex_, so a
  // notification that comes before they wait is not lost.
  ready_cv_.notify_all();
}

void GraphicInfoDetector::WaitReady() {
  std::unique_lock lock(value_mutex_);
  // The predicate form survives spurious wakeups and returns at once if ready was already set.
  ready_cv_.wait(lock, [this] { return values_.ready; });
}

GraphicInfoDetector::Values GraphicInfoDetector::Read() const {
  std::lock_guard lock(value_mutex_);
  // Returns a snapshot by value, consistent within one lock hold.
  return values_;
}

void GraphicInfoDetector::QueryOpenglInfo() {
  // Called without value_mutex_ so the query holds no lock; nullopt leaves every value as it was.
  const auto facts = probes_.query_opengl();
  if (!facts) return;
  {
    std::lock_guard lock(value_mutex_);
    values_.opengl_vendor = facts->vendor;
    values_.opengl_renderer = facts->renderer;
    values_.opengl_version = sysinfo::ShortGlVersion(facts->version);
    values_.vendor_class = ClassifyGraphicsVendor(facts->vendor, facts->renderer);
    // Major and minor change only when both are reported; otherwise the cached numbers stay.
    if (facts->core_major && facts->core_minor) {
      values_.opengl_major = *facts->core_major;
      values_.opengl_minor = *facts->core_minor;
    }
  }
  // Taken after value_mutex_ is released, keeping the list-before-value order. A list parked while
  // the vendor was unknown is applied now.
  std::lock_guard list_lock(list_mutex_);
  if (!parked_.empty()) ApplyDisplayCards(parked_);
}

void GraphicInfoDetector::GetSecondGraphicCardInfo() {
  // The collector thread's body; it passes the stop flag so the destructor can end the run.
  DeliverCards(probes_.collect_display_cards(stop_));
}

void GraphicInfoDetector::DelayGetSecondGraphicCardInfo() {
  // Sleeps one second at a time so stop_ is checked every second: the default 60 seconds is sixty
  // one-second sleeps, and a delay of 0 collects at once.
  const auto seconds = probes_.second_card_delay.count();
  for (int64_t i = 0; i < seconds; ++i) {
    if (stop_) return;
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::seconds(1));
  }
  // Checked again after the last sleep, so a stop during that sleep starts no dxdiag.
  if (stop_) return;
  DeliverCards(probes_.collect_display_cards(stop_));
}

void GraphicInfoDetector::DeliverCards(std::vector<DisplayCard> cards) {
  if (cards.empty()) return;  // no report, no adapters: nothing to save
  // The list mutex first, so a probe that finishes meanwhile either sees the parked list or
  // is seen here as having set the vendor.
  std::lock_guard list_lock(list_mutex_);
  // The vendor is read under value_mutex_ while list_mutex_ is held, mirroring QueryOpenglInfo,
  // which sets the vendor first and then checks parked_ under the list mutex.
  bool vendor_known = false;
  {
    std::lock_guard lock(value_mutex_);
    vendor_known = !values_.opengl_vendor.empty();
  }
  if (vendor_known) {
    ApplyDisplayCards(cards);
  } else {
    // A later list replaces an earlier parked one.
    parked_ = std::move(cards);
  }
}

void GraphicInfoDetector::ApplyDisplayCards(const std::vector<DisplayCard>& cards) {
  // The list is copied into the lambda because MatchDisplayCards consumes it by value; once
  // match_once_ has run, later lists are ignored.
  std::call_once(match_once_, [this, copy = cards]() mutable { MatchDisplayCards(std::move(copy)); });
}

void GraphicInfoDetector::MatchDisplayCards(std::vector<DisplayCard> cards) {
  {
    std::lock_guard lock(value_mutex_);
    // With no match nothing is stored or saved, and match_once_ still counts as spent, so no later
    // list is tried.
    const auto match = sysinfo::MatchDisplayCards(values_.opengl_vendor, cards);
    if (!match) return;
    if (match->opengl_card) {
      values_.driver_version = match->opengl_card->driver_version;
      values_.driver_date = match->opengl_card->driver_date;
    }
    if (match->second_card) {
      values_.second_vendor = match->second_card->manufacturer;
      values_.second_renderer = match->second_card->card_name;
      values_.second_driver_version = match->second_card->driver_version;
      values_.second_driver_date = match->second_card->driver_date;
      // Only a matched second adapter sets the count to 2; otherwise the count loaded from the
      // cache stays.
      values_.card_count = 2;
    }
  }
  // Saved after value_mutex_ is released, because SaveSecondGraphicCardInfo takes it again.
  SaveSecondGraphicCardInfo();
}
