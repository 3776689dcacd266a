// What changes while the installer runs, shared by the install engine, the front ends and IPC
// dispatch threads: the cancel flag, the card the window shows, the install's start and
// duration, the error record (its code is the process exit code), the component at work, a
// full disk a step met, what the run could not take back, the versions learnt from the back
// end and the window's carousel pictures.
//
// Life: part of GlobalConfig, whose Init gives the main version and the carousel pictures
// their first values from the install description; afterwards the engine and the front ends
// write it.
//
// Threads: any thread. The flag, card, start and duration are atomics; everything else is
// private behind `mutex_` with accessors.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/env/error_record.h"
#include "common/utils/ticks.h"

namespace mirolan {

struct CarouselImage {
  int state = 0;
  std::string url;
  std::wstring local_path;
};

class RunState {
 public:
  RunState() = default;
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  // Adds one CarouselImage {0, url, empty} per URL, in order.
  void AppendCarouselImages(const std::vector<std::string>& urls);
  std::vector<CarouselImage> carousel_images() const;
  // Fills in a picture once it was fetched; false for an index out of range.
  bool UpdateCarouselImage(size_t index, int state, const std::wstring& local_path);

  // The error record. RecordError replaces the whole record; SetErrorCode changes only the
  // code; EditErrorRecord changes what `edit` changes and keeps the rest (a failing step
  // names only its own entries; the others keep what an earlier step left). `edit` runs under
  // the record's lock and must not call back into this RunState.
  void RecordError(int code, std::array<int, 4> detail_codes = {},
                   std::array<std::string, 3> error_messages = {});
  void SetErrorCode(int code);
  void EditErrorRecord(const std::function<void(ErrorRecord&)>& edit);
  int error_code() const;
  ErrorRecord error_record() const;

  // Texts changed while the installer runs.
  std::string main_version() const;
  void set_main_version(std::string version);
  std::string experiment_id() const;
  void set_experiment_id(std::string id);
  std::string current_component() const;
  void set_current_component(std::string name);
  // Where a step found no room to write ("the disk holding PATH is full: ..."), for the failed
  // run's last line; empty while none did. The first note stays.
  std::string full_disk() const;
  void NoteFullDisk(std::string words);
  // What the run meant to take back from the machine but could not ("the firewall rule ..."),
  // in the order noted, for the log and the run's last line; the next run clears it.
  std::vector<std::string> left_behind() const;
  void NoteLeftBehind(std::string what);

  // Once set the engine sends no notice; set by the front ends before they cancel the engine.
  std::atomic<bool> cancelled_{false};
  std::atomic<int> ui_state_{0};  // 0 start, 1 custom options open, 2 installing, 3 done
  std::atomic<Ticks> install_duration_{Ticks{0}};
  std::atomic<TickTime> install_start_{TickTime{}};  // taken at the "start" notice

 private:
  // One of the texts below, read or replaced under mutex_.
  std::string ReadText(const std::string& text) const;
  void WriteText(std::string& text, std::string value);

  mutable std::mutex mutex_;
  ErrorRecord error_;                           // guarded by mutex_
  std::string main_version_;                    // guarded by mutex_
  std::string experiment_id_;                   // guarded by mutex_
  std::string current_component_;               // guarded by mutex_
  std::string full_disk_;                       // guarded by mutex_
  std::vector<std::string> left_behind_;        // guarded by mutex_
  std::vector<CarouselImage> carousel_images_;  // guarded by mutex_
};

}  // namespace mirolan
