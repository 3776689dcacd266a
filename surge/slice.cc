/*
 * Runs one slice's libcurl transfer and moves its bytes into the shared data file. start sizes the
 * slice's write buffer, builds an easy handle whose Range or resume offset begins at begin +
 * capacity, and adds it to the multi handle. From then on libcurl drives the two static callbacks:
 * the header one notes Content-Range, and the body one feeds onWriteData. onWriteData checks the
 * response once, clamps each chunk to the range, then gathers it or writes it at begin + capacity.
 * stop ends the transfer and keeps or drops the progress by policy.
 */
#include "surge/slice.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "platform/base/ascii.h"
#include "surge/slice_manager.h"
#include "surge/verbose.h"

namespace surge {
namespace {

// Larger receive buffers mean fewer write callbacks per megabyte.
constexpr long kReceiveBufferSize = 256 * 1024;
// The most write buffer one slice takes from its share of disk_cache_size.
constexpr int64_t kMaxSliceBuffer = 1024 * 1024;
// Chunks at least this large are written without passing through the slice's buffer.
constexpr int64_t kStraightWriteChunk = 64 * 1024;

// Strict decimal: digits only, no sign, no overflow.
bool ParseDecimal(const std::string& text, int64_t& out) {
  // At most 18 digits, so even eighteen nines stay below the int64_t maximum and v * 10 cannot
  // overflow; out is written only on success.
  if (text.empty() || text.size() > 18) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

}  // namespace

Slice::Slice(int32_t index, int64_t begin, int64_t end, int64_t capacity,
             std::shared_ptr<SliceManager> slice_manager)
    : index_(index),
      begin_(begin),
      end_(end),
      capacity_(capacity),
      status_(SliceStatus::IDLE),
      slice_manager_(slice_manager) {
  // Example: begin 0, end 9 (length 10) and a resumed capacity of 10 start COMPLETED, so the run
  // loop never picks the slice; an open-ended slice (end -1) always starts IDLE.
  if (ranged() && capacity >= length()) status_.store(SliceStatus::COMPLETED);
}

Slice::~Slice() { releaseTransfer(nullptr); }

int64_t Slice::bufferSize() {
  std::lock_guard<std::mutex> lock(lock_);
  return buffer_ ? buffer_size_ : 0;
}

bool Slice::isComplete() const {
  // Reads only atomics, so any thread may call it; buffered bytes count as held though not yet on
  // disk.
  return ranged() && capacity_.load() + buffered_.load() == length();
}

void Slice::releaseTransfer(CURLM* multi) {
  if (!curl_) return;
  // The easy handle leaves the multi handle before it is freed; a failed removal is only logged
  // and the handle is freed anyway.
  if (multi != nullptr) {
    CURLMcode rc = curl_multi_remove_handle(multi, curl_.get());
    if (rc != CURLM_OK && rc != -1) {
      auto manager = slice_manager_.lock();
      OutputVerbose(manager ? manager->options() : nullptr,
                    "curl_multi_remove_handle failed: %ld(%s).\n", static_cast<long>(rc),
                    curl_multi_strerror(rc));
    }
  }
  header_chunk_.reset();
  curl_.reset();
}

void Slice::resetProgress() {
  std::lock_guard<std::mutex> lock(lock_);
  // Taken under the lock so it cannot race a flush or a chunk; with capacity 0 the next start asks
  // for the range from begin again.
  capacity_.store(0);
  buffered_.store(0);
  buffer_.reset();
  buffer_size_ = 0;
}

Result Slice::start(CURLM* multi, int64_t buffer_size, int64_t max_speed) {
  auto manager = slice_manager_.lock();
  if (!manager || manager->options() == nullptr) return UNKNOWN_ERROR;
  const Options* options = manager->options();

  // Each failure below turns this back to FAILED and frees the buffer, so a refused start leaves
  // no buffer or half-built handle behind.
  status_.store(SliceStatus::DOWNLOADING);
  {
    std::lock_guard<std::mutex> lock(lock_);
    buffered_.store(0);
    buffer_size_ = buffer_size > 0 ? buffer_size : 0;
    // A ranged slice never needs more room than what is missing of its range, and no slice
    // more than kMaxSliceBuffer: a larger buffer turns no more writes into fewer ones, it
    // only goes cold in the processor's caches and costs throughput.
    if (ranged()) buffer_size_ = std::min(buffer_size_, length() - capacity_.load());
    // Example: a 100-byte range with 40 bytes on disk gets at most 60 bytes of buffer; a request
    // above 1 MiB is cut to kMaxSliceBuffer.
    buffer_size_ = std::min(buffer_size_, kMaxSliceBuffer);
    buffer_.reset();
    if (buffer_size_ > 0) {
      // A failed allocation does not fail the start; buffer_size_ becomes 0 and every chunk is
      // written straight through.
      buffer_.reset(new (std::nothrow) char[static_cast<size_t>(buffer_size_)]);
      if (!buffer_) buffer_size_ = 0;
    }
  }

  // A slice started again after FAILED or COMPLETED_TO_END may still hold its previous handle,
  // which is removed and freed first.
  releaseTransfer(multi);
  curl_.reset(curl_easy_init());
  if (!curl_) {
    OutputVerbose(options, "curl_easy_init failed.\n");
    {
      std::lock_guard<std::mutex> lock(lock_);
      buffer_.reset();
      buffer_size_ = 0;
    }
    status_.store(SliceStatus::FAILED);
    return INIT_CURL_FAILED;
  }
  CURL* const curl = curl_.get();
  const curl::OptionLog log = VerboseOptionLog(options, "curl_");

  const std::string& url =
      manager->redirectUrl().empty() ? options->url : manager->redirectUrl();
  curl::SetOpt(curl, CURLOPT_VERBOSE, 0L, log, "CURLOPT_VERBOSE, 0L");
  curl::SetOpt(curl, CURLOPT_URL, url.c_str(), log,
               "CURLOPT_URL, (redirect_url.length() > 0 ? redirect_url.c_str() : url.c_str())");
  if (!options->proxy.empty()) {
    curl::SetOpt(curl, CURLOPT_PROXY, options->proxy.c_str(), log,
                 "CURLOPT_PROXY, slice_manager_->options()->proxy.c_str()");
  }
  curl::SetOpt(curl, CURLOPT_NOSIGNAL, 1L, log, "CURLOPT_NOSIGNAL, 1L");
  curl::SetOpt(curl, CURLOPT_FOLLOWLOCATION, 1L, log, "CURLOPT_FOLLOWLOCATION, 1L");
  ApplyTransferSafety(curl, log);
  // -1 turns the low-speed abort off (libcurl treats a limit of 0 as off); otherwise a transfer
  // slower than min_speed bytes per second for min_speed_duration seconds is aborted.
  if (options->min_speed == -1) {
    curl::SetOpt(curl, CURLOPT_LOW_SPEED_LIMIT, 0L, log, "CURLOPT_LOW_SPEED_LIMIT, 0L");
    curl::SetOpt(curl, CURLOPT_LOW_SPEED_TIME, 0L, log, "CURLOPT_LOW_SPEED_TIME, 0L");
  } else {
    curl::SetOpt(curl, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options->min_speed), log,
                 "CURLOPT_LOW_SPEED_LIMIT, slice_manager_->options()->min_speed");
    curl::SetOpt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options->min_speed_duration), log,
                 "CURLOPT_LOW_SPEED_TIME, slice_manager_->options()->min_speed_duration");
  }
  curl::SetOpt(curl, CURLOPT_NOPROGRESS, 1L, log, "CURLOPT_NOPROGRESS, 1L");
  if (max_speed > 0) {
    curl::SetOpt(curl, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(max_speed), log,
                 "CURLOPT_MAX_RECV_SPEED_LARGE, (curl_off_t)max_speed");
  }
  curl::SetOpt(curl, CURLOPT_FORBID_REUSE, 0L, log, "CURLOPT_FORBID_REUSE, 0L");
  curl::SetOpt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferSize, log, "CURLOPT_BUFFERSIZE, 262144L");
  // Both callbacks get this slice as userdata, so the handle must be released, as stop and the
  // destructor do, before the slice goes away.
  curl::SetOpt(curl, CURLOPT_WRITEFUNCTION, &Slice::__SliceWriteBodyCallback, log,
               "CURLOPT_WRITEFUNCTION, __SliceWriteBodyCallback");
  curl::SetOpt(curl, CURLOPT_WRITEDATA, static_cast<void*>(this), log, "CURLOPT_WRITEDATA, this");
  curl::SetOpt(curl, CURLOPT_HEADERFUNCTION, &Slice::__SliceWriteHeaderCallback, log,
               "CURLOPT_HEADERFUNCTION, __SliceWriteHeaderCallback");
  curl::SetOpt(curl, CURLOPT_HEADERDATA, static_cast<void*>(this), log, "CURLOPT_HEADERDATA, this");
  SetRequestHeaders(curl, header_chunk_, options, log, "CURLOPT_HTTPHEADER, header_chunk_");

  // Response state is per transfer; first_missing_byte_ fixes the offset that checkResponse
  // demands of a 206 or a 200.
  content_range_start_ = -1;
  response_checked_ = false;
  response_ok_ = false;
  first_missing_byte_ = begin_ + capacity_.load();

  CURLcode rc;
  if (!ranged()) {
    rc =
        curl::SetOpt(curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(first_missing_byte_));
    OutputVerbose(options, "Slice<%d>, Range: %lld-INFINITE.\n", index_,
                  static_cast<long long>(first_missing_byte_));
    if (rc != CURLE_OK) {
      OutputVerbose(options, "CURLOPT_RESUME_FROM_LARGE failed: %ld(%s).\n",
                    static_cast<long>(rc), curl_easy_strerror(rc));
    }
  } else {
    // Inclusive bounds: begin 1000, end 1999 and capacity 300 give "1300-1999", the 700 bytes
    // still missing.
    char range[64];
    snprintf(range, sizeof(range), "%lld-%lld", static_cast<long long>(first_missing_byte_),
             static_cast<long long>(end_));
    rc = curl::SetOpt(curl, CURLOPT_RANGE, range);
    OutputVerbose(options, "Slice<%d>, Range: %s.\n", index_, range);
    if (rc != CURLE_OK) {
      OutputVerbose(options, "CURLOPT_RANGE failed: %ld(%s).\n", static_cast<long>(rc),
                    curl_easy_strerror(rc));
    }
  }
  // Only the range or resume option's code decides failure here; the handle, not yet in the multi,
  // is freed with nullptr.
  if (rc != CURLE_OK) {
    releaseTransfer(nullptr);
    {
      std::lock_guard<std::mutex> lock(lock_);
      buffer_.reset();
      buffer_size_ = 0;
    }
    status_.store(SliceStatus::FAILED);
    return SET_CURL_OPTION_FAILED;
  }

  CURLMcode mrc = curl_multi_add_handle(multi, curl);
  if (mrc != CURLM_OK) {
    OutputVerbose(options, "curl_multi_add_handle failed: %ld(%s).\n", static_cast<long>(mrc),
                  curl_multi_strerror(mrc));
    releaseTransfer(nullptr);
    {
      std::lock_guard<std::mutex> lock(lock_);
      buffer_.reset();
      buffer_size_ = 0;
    }
    status_.store(SliceStatus::FAILED);
    return ADD_CURL_HANDLE_FAILED;
  }
  return SUCCESSED;
}

Result Slice::stop(CURLM* multi) {
  // The transfer ends first, so no callback can add bytes while the progress is judged and
  // flushed.
  releaseTransfer(multi);
  auto manager = slice_manager_.lock();
  int32_t policy = manager && manager->options() ? manager->options()->unfinished_slice_policy
                                                  : DISCARD_ALL;
  const SliceStatus status = status_.load();
  bool drop = false;
  if (policy == DISCARD_ALL) {
    // An open-ended slice that ended cleanly holds the whole stream: its bytes are kept, or an
    // open-ended download could never finish.
    drop = status == SliceStatus::DOWNLOADING || status == SliceStatus::FAILED;
  } else if (policy == KEEP_EXCEPT_FAILED) {
    // KEEP_EXCEPT_FAILED keeps an unfinished DOWNLOADING slice's bytes too; any other policy value
    // keeps every slice's bytes.
    drop = status == SliceStatus::FAILED;
  }
  if (drop) {
    resetProgress();
    return SUCCESSED;
  }
  // Kept progress is flushed, then the buffer is freed either way; after a short flush capacity
  // still marks how far the file is valid.
  bool flushed = flushToDisk();
  {
    std::lock_guard<std::mutex> lock(lock_);
    buffer_.reset();
    buffer_size_ = 0;
  }
  return flushed ? SUCCESSED : FLUSH_TMP_FILE_FAILED;
}

int64_t Slice::writeAt(const char* bytes, int64_t length) {
  auto manager = slice_manager_.lock();
  if (!manager) return 0;
  auto file = manager->targetFile();
  if (!file) return 0;
  // Writes at begin + capacity and advances capacity by what was written, so capacity stays the
  // length of the written prefix; both callers hold lock_, so one slice's writes never interleave.
  int64_t written = file->write(begin_ + capacity_.load(), bytes, length);
  capacity_.fetch_add(written);
  return written;
}

bool Slice::flushToDisk() {
  std::lock_guard<std::mutex> lock(lock_);
  if (!buffer_) return true;
  // exchange takes the count and zeroes it in one step, so no byte is written twice; after a short
  // write the rest is not put back.
  int64_t taken = buffered_.exchange(0);
  if (taken < 1) return true;
  int64_t written = writeAt(buffer_.get(), taken);
  if (written < taken) {
    auto manager = slice_manager_.lock();
    OutputVerbose(manager ? manager->options() : nullptr,
                  "Slice[%d] flush to disk failed: %lld/%lld.\n", index_,
                  static_cast<long long>(written), static_cast<long long>(taken));
    return false;
  }
  return true;
}

bool Slice::checkResponse() {
  if (!curl_) return false;
  char* scheme = nullptr;
  // A non-HTTP scheme such as FTP is accepted as is; an unreadable scheme falls through to the
  // status check.
  if (curl_easy_getinfo(curl_.get(), CURLINFO_SCHEME, &scheme) == CURLE_OK && scheme != nullptr &&
      !platform::StartsWithNoCase(scheme, "http")) {
    // FTP has no error bodies and its resume offset is the transfer's own.
    return true;
  }
  long status = 0;
  if (curl_easy_getinfo(curl_.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return false;
  // Example: a slice asking from byte 1300 accepts a 206 with "bytes 1300-1999/5000", but refuses
  // a 206 starting elsewhere and a 200, which would send the body from byte 0.
  if (status == 206) return content_range_start_ == first_missing_byte_;
  if (status == 200) return first_missing_byte_ == 0;
  return false;
}

bool Slice::responseAccepted() {
  std::lock_guard<std::mutex> lock(lock_);
  // Checked once per transfer and sharing onWriteData's cache, so both agree; a transfer that
  // ended without any body chunk is checked here first.
  if (!response_checked_) {
    response_ok_ = checkResponse();
    response_checked_ = true;
  }
  return response_ok_;
}

bool Slice::onWriteData(const char* bytes, int64_t length) {
  std::lock_guard<std::mutex> lock(lock_);
  if (length <= 0) return true;
  auto manager = slice_manager_.lock();
  if (!manager || !manager->targetFile()) return false;
  // By the first body chunk, all headers of the final response have been seen by the header
  // callback.
  if (!response_checked_) {
    response_ok_ = checkResponse();
    response_checked_ = true;
  }
  if (!response_ok_) return false;

  // Never store past the range (or past the known end of the file).
  int64_t held = capacity_.load() + buffered_.load();
  int64_t limit = std::numeric_limits<int64_t>::max();
  bool at_ceiling = false;
  if (ranged()) {
    limit = this->length();
  } else if (manager->size() > 0) {
    limit = manager->size() - begin_;
  } else if (manager->options()->max_file_size >= 0) {
    // A body without a length ends at the owner's ceiling, and fetching it again would only
    // bring the same bytes.
    limit = manager->options()->max_file_size - begin_;
    at_ceiling = true;
  }
  // Example: a 100-byte range holding 95 bytes and given a 10-byte chunk takes 5, writes them,
  // then returns false, which aborts the transfer with the range full.
  int64_t take = std::max<int64_t>(0, std::min(length, limit - held));
  bool overflow = take < length;
  // Only a body cut at max_file_size is given up; a cut at a range or a known size still aborts
  // the transfer but leaves retries open.
  if (overflow && at_ceiling) {
    OutputVerbose(manager->options(), "Slice<%d> passed the file size limit: %lld.\n", index_,
                  static_cast<long long>(manager->options()->max_file_size));
    giveUp();
  }
  if (take == 0) return false;

  if (buffer_) {
    int64_t used = buffered_.load();
    // The buffer gathers small network chunks into large writes; a chunk that is a large
    // write already goes straight to the file (after what was gathered before it), which
    // spares copying every byte twice on fast links.
    if (take >= kStraightWriteChunk) {
      // Gathered bytes go first because writeAt writes at begin + capacity; writing the chunk
      // first would put it at their offset.
      if (used > 0) {
        buffered_.store(0);
        if (writeAt(buffer_.get(), used) < used) return false;
      }
      return writeAt(bytes, take) == take && !overflow;
    }
    if (take <= buffer_size_ - used) {
      std::memcpy(buffer_.get() + used, bytes, static_cast<size_t>(take));
      buffered_.store(used + take);
      return !overflow;
    }
    // Example: a 1048576-byte buffer holding 1000000 bytes cannot fit a 60000-byte chunk in the
    // 48576 left, so the 1000000 bytes are written and the chunk starts the buffer anew.
    if (used > 0) {
      buffered_.store(0);
      int64_t written = writeAt(buffer_.get(), used);
      if (written < used) return false;
    }
    if (take <= buffer_size_) {
      std::memcpy(buffer_.get(), bytes, static_cast<size_t>(take));
      buffered_.store(take);
      return !overflow;
    }
    // Reached when the buffer is smaller than a chunk under kStraightWriteChunk, as with a range
    // whose missing part cut the buffer down.
    int64_t written = writeAt(bytes, take);
    if (written < take) {
      OutputVerbose(manager->options(), "Warning: only write a part of buffer to file: %lld/%lld.\n",
                    static_cast<long long>(written), static_cast<long long>(take));
      return false;
    }
    return !overflow;
  }
  int64_t written = writeAt(bytes, take);
  return written == take && !overflow;
}

size_t Slice::__SliceWriteBodyCallback(char* ptr, size_t size, size_t nmemb, void* userdata) {
  auto* slice = static_cast<Slice*>(userdata);
  // Any return other than total makes libcurl abort the transfer with a write error.
  size_t total = size * nmemb;
  if (slice == nullptr) return 0;
  return slice->onWriteData(ptr, static_cast<int64_t>(total)) ? total : 0;
}

size_t Slice::__SliceWriteHeaderCallback(char* ptr, size_t size, size_t nmemb, void* userdata) {
  auto* slice = static_cast<Slice*>(userdata);
  size_t total = size * nmemb;
  if (slice == nullptr) return 0;
  const std::string line(platform::Trim(std::string_view(ptr, total)));
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (after a redirect or an interim answer): forget the previous one.
    slice->content_range_start_ = -1;
    return total;
  }
  if (platform::StartsWithNoCase(line, "content-range:")) {
    const std::string_view value = platform::Trim(std::string_view(line).substr(14));
    int64_t start = -1;
    if (platform::StartsWithNoCase(value, "bytes ")) {
      const std::string bounds(platform::Trim(value.substr(6)));
      size_t dash = bounds.find('-');
      if (dash != std::string::npos && !ParseDecimal(bounds.substr(0, dash), start)) start = -1;
    }
    slice->content_range_start_ = start;
  }
  return total;
}

}  // namespace surge
