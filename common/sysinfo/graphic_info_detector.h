// The machine's graphics: OpenGL vendor, renderer and version with the highest core-profile
// version a context can be made for, a vendor class, and, from the "dxdiag" report, the driver
// of the adapter that serves OpenGL and the facts of a second adapter.
//
// Every answer is cached in the registry (HKLM, product "Env" key + "\GraphicInfo\" + the
// executable's file name for the OpenGL values, + "dxdiag.exe" for the adapter values); the
// OpenGL probe runs again only when the stamp "FetchOpenglInfo" + the executable's file name
// (HKCU, product "Duration" key, milliseconds since 1970) is more than a week old, lies in the
// future (a clock that ran ahead), or the executable's cache key is gone (a failed install
// deletes the product key, while the user's stamp stays). The adapter
// list is read only in the store's process ("MirolanStore" in the executable's name), once per
// process, at once after a fresh probe or after 60 seconds otherwise.
//
// Threads and locks: any thread may call any member. FetchOpenglInfo runs one caller at a time:
// a caller that comes while a probe runs waits for it and then finds the facts fresh, so two
// callers (the environment record and the reporter's start-up thread) never probe twice.
// The fetch mutex is taken before every other lock. The value mutex guards every value member
// and the ready flag (with the readiness condition); the list mutex guards the parked adapter
// list and is always taken before the value mutex, never after. The detector owns its adapter
// thread and its delayed task: the destructor sets the stop flag (which also ends a running
// "dxdiag") and joins both.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/sysinfo/display_cards.h"
#include "platform/gl/opengl_probe.h"

struct GraphicsProbes {
  std::function<std::optional<platform::OpenglFacts>()> query_opengl;
  // Runs "dxdiag" into the report file; must return when the flag turns true.
  std::function<std::vector<DisplayCard>(const std::atomic<bool>& stop)> collect_display_cards;
  std::function<uint64_t()> now_ms;  // milliseconds since 1970
  std::wstring exe_name;             // the running executable's file name
  std::chrono::seconds second_card_delay{60};
};

// The real machine's probes: EGL, the dxdiag helper beside the executable (report in the
// product's temporary folder, named by the executable's name prefix + "dxdiag.log", killed
// after two minutes), the system clock and the module's file name.
GraphicsProbes RealGraphicsProbes();

class GraphicInfoDetector {
 public:
  // A copy of the value members.
  struct Values {
    bool ready = false;
    int opengl_major = 0;
    int opengl_minor = 0;
    std::string opengl_vendor;
    std::string opengl_renderer;
    std::string opengl_version = "0.0.0";
    std::string vendor_class;
    std::string driver_version;
    std::string driver_date;
    std::string second_vendor;
    std::string second_renderer;
    std::string second_driver_version;
    std::string second_driver_date;
    int64_t card_count = 0;
  };

  // Loads the cached values. Needs ProductEnv initialised.
  explicit GraphicInfoDetector(GraphicsProbes probes);
  ~GraphicInfoDetector();
  GraphicInfoDetector(const GraphicInfoDetector&) = delete;
  GraphicInfoDetector& operator=(const GraphicInfoDetector&) = delete;

  // The process-wide detector (real probes), made on first use.
  static GraphicInfoDetector& GetInstance();

  // Refreshes the OpenGL facts when stale or no longer cached, starts the adapter collection in the
  // store's process, then sets the ready flag and wakes the waiters. Concurrent callers wait for
  // the one that probes and probe nothing themselves.
  void FetchOpenglInfo();
  // Blocks until the ready flag is set.
  void WaitReady();
  // Copies the members under the value mutex.
  Values Read() const;

  // The registry cache. `dxdiag` selects the "dxdiag.exe" subkey, else the executable's.
  bool WriteGraphicInfoString(const std::wstring& name, const std::string& value, bool dxdiag);
  bool WriteGraphicInfoNumber(const std::wstring& name, int64_t value, bool dxdiag);
  std::string ReadGraphicInfoString(const std::wstring& name, bool dxdiag) const;
  int64_t ReadGraphicInfoNumber(const std::wstring& name, bool dxdiag) const;
  bool HasGraphicCardCount() const;

  // The delayed collector body (waits, then collects); public for the process-wide task.
  void DelayGetSecondGraphicCardInfo();

 private:
  std::wstring CacheKey(bool dxdiag) const;
  void LoadOpenglInfo();
  void SaveOpenglInfo();
  void LoadSecondGraphicCardInfo();
  void SaveSecondGraphicCardInfo();
  void QueryOpenglInfo();
  void GetSecondGraphicCardInfo();
  void DeliverCards(std::vector<DisplayCard> cards);
  void ApplyDisplayCards(const std::vector<DisplayCard>& cards);
  void MatchDisplayCards(std::vector<DisplayCard> cards);
  bool IsStoreProcess() const;
  // Whether the executable's cache key does not exist.
  bool CacheMissing() const;

  GraphicsProbes probes_;

  std::mutex fetch_mutex_;      // one FetchOpenglInfo at a time; taken before every other lock
  uint64_t last_probe_ms_ = 0;  // guarded by fetch_mutex_; this detector's latest probe

  std::mutex list_mutex_;              // taken before value_mutex_
  std::vector<DisplayCard> parked_;    // guarded by list_mutex_
  mutable std::mutex value_mutex_;
  std::condition_variable ready_cv_;   // used with value_mutex_
  Values values_;                      // guarded by value_mutex_

  std::once_flag collect_once_;  // the adapter thread or the delayed task, at most one
  std::once_flag match_once_;
  std::atomic<bool> stop_{false};
  std::mutex tasks_mutex_;
  std::thread collector_;                 // guarded by tasks_mutex_
  std::future<void> delayed_task_;        // guarded by tasks_mutex_
};
