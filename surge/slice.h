// One byte range of a download and the libcurl transfer that fills it. A slice writes what it
// receives into the shared data file at begin + capacity, through a write buffer of its own.
//
// Threads: start, stop, flushToDisk and the libcurl callbacks run on the download's run task;
// capacity() and buffered() may be read from any thread (atomics). The slice lock keeps flushing
// and receiving apart.
//
// A slice takes only the response it asked for: a 206 whose Content-Range starts at its first
// missing byte, or a 200 when that byte is 0; it never stores bytes beyond its range (or beyond
// the file size for an open-ended slice). Anything else aborts the transfer, so an error page or
// a whole body sent for a range never reaches the data file.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>

#include "surge/curl_util.h"
#include "surge/result.h"

namespace surge {

class SliceManager;

// Where a slice stands. IDLE -> STARTING (picked by the run loop) -> DOWNLOADING, or FAILED when
// its start was refused; a transfer ends COMPLETED (ranged and whole), COMPLETED_TO_END
// (open-ended, clean end) or FAILED. FAILED and COMPLETED_TO_END slices may be started again.
enum class SliceStatus : int32_t {
  IDLE = 0,
  STARTING = 1,
  DOWNLOADING = 2,
  FAILED = 3,
  COMPLETED = 4,
  COMPLETED_TO_END = 5,
};

class Slice {
 public:
  // A ranged slice whose capacity already covers [begin, end] starts COMPLETED, others IDLE.
  Slice(int32_t index, int64_t begin, int64_t end, int64_t capacity,
        std::shared_ptr<SliceManager> slice_manager);
  Slice(const Slice&) = delete;
  Slice& operator=(const Slice&) = delete;
  virtual ~Slice();

  // Creates the transfer from begin + capacity and adds it to `multi`. `buffer_size` bytes of
  // write buffer (0: write straight through); `max_speed` bytes per second when above 0.
  // Codes: UNKNOWN_ERROR, INIT_CURL_FAILED, SET_CURL_OPTION_FAILED, ADD_CURL_HANDLE_FAILED.
  Result start(CURLM* multi, int64_t buffer_size, int64_t max_speed);
  // Ends the transfer (removing it from `multi` when given), then keeps or drops the slice's
  // progress by the unfinished-slice policy. FLUSH_TMP_FILE_FAILED when kept bytes could not be
  // written.
  Result stop(CURLM* multi);
  // Writes the buffered bytes to the data file; false on a short write (those bytes are lost,
  // capacity says how far the file is valid).
  bool flushToDisk();
  // Takes one received chunk; false refuses it (libcurl then aborts the transfer).
  bool onWriteData(const char* bytes, int64_t length);
  // Forgets every byte taken so far; the next start fetches the range from its first byte.
  void resetProgress();
  // Whether the response of the transfer that just ended cleanly was the one asked for.
  bool responseAccepted();

  int32_t index() const { return index_; }
  int64_t begin() const { return begin_; }
  int64_t end() const { return end_; }
  bool ranged() const { return end_ >= 0; }
  int64_t length() const { return end_ - begin_ + 1; }
  int64_t capacity() const { return capacity_.load(); }
  int64_t buffered() const { return buffered_.load(); }
  // Ranged, and capacity plus buffered equals the range length.
  bool isComplete() const;
  SliceStatus status() const { return status_.load(); }
  void setStatus(SliceStatus status) { status_.store(status); }
  int32_t failedTimes() const { return failed_times_; }
  void increaseFailedTimes() { ++failed_times_; }
  // Counts the slice out of every retry: what went wrong would go wrong again.
  void giveUp() { failed_times_ = std::numeric_limits<int32_t>::max() / 2; }
  CURL* curl() const { return curl_.get(); }
  // Bytes of write buffer the current transfer holds (0 when none).
  int64_t bufferSize();

 private:
  bool checkResponse();
  void releaseTransfer(CURLM* multi);
  int64_t writeAt(const char* bytes, int64_t length);

  static size_t __SliceWriteBodyCallback(char* ptr, size_t size, size_t nmemb, void* userdata);
  static size_t __SliceWriteHeaderCallback(char* ptr, size_t size, size_t nmemb, void* userdata);

  const int32_t index_;
  const int64_t begin_;
  const int64_t end_;
  std::atomic<int64_t> capacity_;
  ScopedCurl curl_;
  curl::Slist header_chunk_;
  int64_t buffer_size_ = 0;
  std::atomic<int64_t> buffered_{0};
  std::unique_ptr<char[]> buffer_;  // guarded by lock_
  std::atomic<SliceStatus> status_;
  int32_t failed_times_ = 0;
  std::weak_ptr<SliceManager> slice_manager_;
  std::mutex lock_;

  // The response of the current transfer, as its headers said (reset at each status line).
  int64_t content_range_start_ = -1;
  int64_t first_missing_byte_ = 0;  // begin + capacity when the transfer started
  bool response_checked_ = false;
  bool response_ok_ = false;
};

}  // namespace surge
