// The downloader's settings record. The owner fills it between runs; a run works on a copy taken
// when it starts (the stop events are shared with that copy), so changing a field while a run is
// active never races with it and takes effect at the next start.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "surge/event.h"
#include "surge/result.h"

namespace surge {

// slice_policy
inline constexpr int32_t AUTO = 0;
inline constexpr int32_t FIXED_SIZE = 1;
inline constexpr int32_t FIXED_NUM = 2;

// The most slices a FIXED_SIZE or FIXED_NUM plan may hold. Each slice costs memory, a line of
// the resume file and a request, so a tiny fixed slice size (1 byte of a 5 MB file: five million
// slices) would exhaust the memory; such a plan holds no slice instead, and the run ends as for
// any plan without slices (UNKNOWN_ERROR, "No available slice."). An AUTO plan is bounded by the
// file itself (one slice per 10 MiB).
inline constexpr int64_t kMaxFixedSlices = 10000;

// hash_verify_policy
inline constexpr int32_t VERIFY_ALWAYS = 0;
inline constexpr int32_t VERIFY_IF_SIZE_UNKNOWN = 1;

// hash_type
inline constexpr int32_t MD5 = 0;
inline constexpr int32_t CRC32 = 1;
inline constexpr int32_t SHA1 = 2;
inline constexpr int32_t SHA256 = 3;

// unfinished_slice_policy (any other value keeps everything)
inline constexpr int32_t DISCARD_ALL = 0;
inline constexpr int32_t KEEP_EXCEPT_FAILED = 1;
inline constexpr int32_t KEEP_ALL = 2;

using ResultFunctor = std::function<void(Result)>;
using ProgressFunctor = std::function<void(int64_t total, int64_t downloaded)>;
using SpeedFunctor = std::function<void(int64_t bytes)>;
using VerboseFunctor = std::function<void(const std::string&)>;

struct Options {
  bool redirected_url_check = true;
  bool content_md5_check = false;
  bool fetch_file_info_head_method = true;
  int32_t thread_num = 1;
  int32_t disk_cache_size = 20971520;
  int32_t max_speed = -1;
  int32_t min_speed = -1;
  int32_t min_speed_duration = 0;
  int32_t tmp_file_expired_time = -1;
  int32_t fetch_file_info_retry_times = 1;
  int32_t network_conn_timeout = 3000;
  // Milliseconds the whole file-information request may take (redirects included), so that a
  // server which never answers it cannot hold the run; 0 or less: no limit.
  int32_t fetch_file_info_timeout = 30000;
  int32_t slice_max_failed_times = 3;
  int32_t slice_policy = AUTO;
  int64_t slice_policy_value = 0;
  int32_t hash_verify_policy = VERIFY_ALWAYS;
  int32_t hash_type = MD5;
  std::string hash_value;
  ResultFunctor result_functor;
  ProgressFunctor progress_functor;
  SpeedFunctor speed_functor;
  VerboseFunctor verbose_functor;
  // Reset when a run starts, set when it ends or is stopped. Created set.
  std::shared_ptr<Event> internal_stop_event = std::make_shared<Event>(true);
  // Given by the owner when it wants to end runs through an event of its own; absent by default.
  std::shared_ptr<Event> user_stop_event;
  std::string url;
  std::string target_file_path;
  std::map<std::string, std::string> http_headers;
  std::string proxy;
  int32_t unfinished_slice_policy = DISCARD_ALL;
  // The most bytes the file may have: a larger announced size fails the file-information
  // request before any data file is made, and a body without a length is cut there and not
  // fetched again. -1: no ceiling.
  int64_t max_file_size = -1;

  // True when the internal stop event or the user stop event is set.
  bool stopSignaled() const;
};

}  // namespace surge
