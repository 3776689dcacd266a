// The storage side of one download: the slice plan, the data file "<target>.surge", the resume
// file "<target>.surgeindex", and the decision at the end whether the download is complete and
// genuine before the data file is moved over the target.
//
// Threads: everything runs on the run task, except getTotalDownloaded() and size(), which the
// tickers and the owner's status reads call from their own threads (the slice list is guarded
// by slices_mutex_, the counters are atomics).
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "surge/options.h"
#include "surge/slice.h"
#include "surge/target_file.h"

namespace surge {

// The 29 bytes the resume file starts with.
inline constexpr char kIndexMagic[] = "SURGE:SEGMENTED-DOWNLOAD(2.0)";
inline constexpr size_t kIndexMagicSize = 29;

class SliceManager : public std::enable_shared_from_this<SliceManager> {
 public:
  SliceManager(std::shared_ptr<const Options> options, std::string redirect_url);
  SliceManager(const SliceManager&) = delete;
  SliceManager& operator=(const SliceManager&) = delete;
  virtual ~SliceManager();

  // Fresh data file at the current size and a fresh plan. CREATE_TARGET_FILE_FAILED when the
  // data file cannot be made; 0 otherwise, also for a ranged plan without slices (a fixed
  // policy whose value gives no slice or more than kMaxFixedSlices, each said on the verbose
  // sink), which makes no data file.
  Result makeSlices(bool accept_ranges);
  // Takes over the resume file when every check passes (0); else the code of the first failed
  // check, and the manager is left without slices.
  Result loadExistSlice(int64_t current_size, const std::string& current_md5);
  // Rewrites the resume file from the current state; false on any failure.
  bool flushIndexFile();
  // Closes the data file and removes it and the resume file (a download given up for good).
  void removeFiles();
  // SUCCESSED when complete (and, with `verify`, genuine); else the reason.
  Result checkIntegrity(bool verify);
  // Stops every slice, rewrites the resume file, checks (with `verify`) and moves the data file
  // over the target: only over a regular file (or a link, which is replaced) or nothing, never
  // over a folder, device, FIFO or socket (RENAME_TMP_FILE_FAILED; it is left as it is).
  Result finishDownload(bool verify, CURLM* multi);
  // One verbose text with a line per slice.
  void dumpSliceInfo();

  // The first slice in plan order with that status, or none.
  std::shared_ptr<Slice> getSlice(SliceStatus status);
  // Sum over all slices of capacity plus buffered. Any thread.
  int64_t getTotalDownloaded();
  // Bytes at the start of the data file that are there for good: the ranged slices, in plan
  // order from byte 0, that are complete and written. Such a slice is never fetched again, so
  // a reader may take these bytes while the rest arrives. Any thread.
  int64_t getSettledSize();
  // True when a digest would be computed by checkIntegrity(true).
  bool digestWanted() const;

  const std::string& indexFilePath() const { return index_file_path_; }
  const std::string& redirectUrl() const { return redirect_url_; }
  int64_t size() const { return size_.load(); }
  void setSize(int64_t size) { size_.store(size); }
  const std::string& contentMd5() const { return content_md5_; }
  void setContentMd5(const std::string& md5) { content_md5_ = md5; }
  const Options* options() const { return options_.get(); }
  std::shared_ptr<TargetFile> targetFile() const { return target_file_; }
  // A copy of the slice list, for the run loop's scans.
  std::vector<std::shared_ptr<Slice>> slices();

  // The data file path for a target.
  static std::string DataFilePathFor(const std::string& target_file_path);
  static std::string IndexFilePathFor(const std::string& target_file_path);

 private:
  void setSlices(std::vector<std::shared_ptr<Slice>> slices);
  // The slice length of a ranged plan for a file of `size` (> 0) bytes by the slice policy;
  // 0 (said on the verbose sink) when the policy gives no slice.
  int64_t planSliceLength(int64_t size) const;
  Result loadExistSliceUnchecked(int64_t current_size, const std::string& current_md5);
  // False with errno and `cause` (in words) set when the data file was not moved.
  bool moveDataFileOverTarget(std::string& cause);

  std::string redirect_url_;
  std::atomic<int64_t> size_{0};
  std::string content_md5_;
  const std::string index_file_path_;
  std::mutex slices_mutex_;
  std::vector<std::shared_ptr<Slice>> slices_;  // guarded by slices_mutex_
  std::shared_ptr<TargetFile> target_file_;
  std::shared_ptr<const Options> options_;
};

}  // namespace surge
