// The resume file: 29 bytes of magic, then one compact JSON object (keys in byte order).
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/base/file_contents.h"
#include "platform/base/json_text.h"
#include "platform/base/scoped_file.h"
#include "surge/file_util.h"
#include "surge/slice_manager.h"
#include "surge/verbose.h"

namespace surge {
namespace {

// Bounds far above any real download (the AUTO plan of a 640 GiB file has 65536 slices), so
// that a damaged or planted resume file cannot make the start parse, plan and log for minutes.
constexpr size_t kMaxResumeSlices = 65536;
constexpr size_t kMaxIndexFileBytes = size_t{16} << 20;

// The slices of a resume file must tile the file: either one open-ended slice from byte 0, or
// ranged slices from byte 0 to size - 1 without gap or overlap; every capacity lies inside its
// range. A file that says otherwise would make slices write at wrong offsets.
bool SlicesCoverFile(const nlohmann::json& slices, int64_t size) {
  if (!slices.is_array() || slices.empty()) return false;
  if (slices.size() == 1 && slices[0].at("end").get<int64_t>() == -1) {
    int64_t begin = slices[0].at("begin").get<int64_t>();
    int64_t capacity = slices[0].at("capacity").get<int64_t>();
    return begin == 0 && capacity >= 0 && (size < 0 || capacity <= size);
  }
  if (size <= 0) return false;
  int64_t next = 0;
  for (const auto& s : slices) {
    int64_t begin = s.at("begin").get<int64_t>();
    int64_t end = s.at("end").get<int64_t>();
    int64_t capacity = s.at("capacity").get<int64_t>();
    if (begin != next || end < begin || end > size - 1) return false;
    if (capacity < 0 || capacity > end - begin + 1) return false;
    next = end + 1;
  }
  return next == size;
}

}  // namespace

bool SliceManager::flushIndexFile() {
  if (index_file_path_.empty()) return false;
  try {
    nlohmann::json root;
    root["update_time"] = static_cast<int64_t>(std::time(nullptr));
    root["file_size"] = size_.load();
    root["content_md5"] = content_md5_;
    root["url"] = options_->url;
    root["redirect_url"] = redirect_url_;
    root["target_tmp_file_path"] = target_file_ ? target_file_->path() : std::string();
    nlohmann::json list = nlohmann::json::array();
    for (const auto& slice : slices()) {
      list.push_back({{"index", slice->index()},
                      {"begin", slice->begin()},
                      {"end", slice->end()},
                      {"capacity", slice->capacity()}});
    }
    root["slices"] = std::move(list);
    std::string text = root.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    // Replaced whole, never rewritten in place: a write that fails (a full disk, a file-size
    // limit) or a crash midway leaves the last resume file as it was, so the progress it records
    // is never lost. A link planted at its name is replaced, not written through.
    text.insert(0, kIndexMagic, kIndexMagicSize);
    return platform::ReplaceFileContents(index_file_path_, text, 0644) == 0;
  } catch (...) {
    return false;
  }
}

Result SliceManager::loadExistSlice(int64_t current_size, const std::string& current_md5) {
  Result code = loadExistSliceUnchecked(current_size, current_md5);
  if (code != SUCCESSED) setSlices({});
  return code;
}

Result SliceManager::loadExistSliceUnchecked(int64_t current_size,
                                             const std::string& current_md5) {
  const Options* o = options_.get();
  std::string content;
  {
    platform::ScopedFile file(OpenFile(index_file_path_, "rb"));
    if (!file) return OPEN_INDEX_FILE_FAILED;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), file.get())) > 0) {
      content.append(chunk, n);
      if (content.size() > kMaxIndexFileBytes) return INVALID_INDEX_FORMAT;
    }
  }
  if (content.size() < kIndexMagicSize || content.compare(0, kIndexMagicSize, kIndexMagic) != 0) {
    return INVALID_INDEX_FORMAT;
  }
  std::string text = content.substr(kIndexMagicSize);
  text = text.substr(0, text.find('\0'));

  try {
    nlohmann::json root = platform::ParseOutsideJson(text, true);
    if (!root.is_object()) throw std::runtime_error("resume data is not an object");

    int64_t update_time = root.at("update_time").get<int64_t>();
    if (o->tmp_file_expired_time >= 0 &&
        static_cast<int64_t>(std::time(nullptr)) - update_time > o->tmp_file_expired_time) {
      return TMP_FILE_EXPIRED;
    }
    int64_t file_size = root.at("file_size").get<int64_t>();
    if (file_size != current_size) {
      OutputVerbose(o, "File size has changed, tmp file expired: %lld -> %lld.\n",
                    static_cast<long long>(file_size), static_cast<long long>(current_size));
      return TMP_FILE_EXPIRED;
    }
    std::string md5 = root.at("content_md5").get<std::string>();
    if (o->content_md5_check && !EqualsNoCase(md5, current_md5)) {
      OutputVerbose(o, "Content md5 has changed, tmp file expired: %s -> %s.\n", md5.c_str(),
                    current_md5.c_str());
      return TMP_FILE_EXPIRED;
    }
    std::string tmp_path = root.at("target_tmp_file_path").get<std::string>();
    if (!tmp_path.empty() && tmp_path != DataFilePathFor(o->target_file_path)) {
      // Resume data must never point the slices at some other file.
      return INVALID_INDEX_FORMAT;
    }
    if (tmp_path.empty() || access(tmp_path.c_str(), R_OK | W_OK) != 0) {
      return TMP_FILE_CANNOT_RW;
    }
    auto data_file = std::make_shared<TargetFile>(tmp_path);
    if (!data_file->open()) return OPEN_TMP_FILE_FAILED;
    if (data_file->getSize() != current_size) return TMP_FILE_SIZE_ERROR;
    if (root.at("url").get<std::string>() != o->url) return URL_DIFFERENT;
    if (o->redirected_url_check && root.at("redirect_url").get<std::string>() != redirect_url_) {
      return REDIRECT_URL_DIFFERENT;
    }

    const nlohmann::json& list = root.at("slices");
    if (list.is_array() && list.size() > kMaxResumeSlices) {
      OutputVerbose(o, "Too many slices in the index file: %zu.\n", list.size());
      return INVALID_INDEX_FORMAT;
    }
    if (!SlicesCoverFile(list, current_size)) return INVALID_INDEX_FORMAT;
    std::vector<std::shared_ptr<Slice>> loaded;
    auto self = shared_from_this();
    for (const auto& s : list) {
      loaded.push_back(std::make_shared<Slice>(
          s.at("index").get<int32_t>(), s.at("begin").get<int64_t>(),
          s.at("end").get<int64_t>(), s.at("capacity").get<int64_t>(), self));
    }
    setSlices(std::move(loaded));
    target_file_ = std::move(data_file);
    size_.store(current_size);
    content_md5_ = current_md5;
  } catch (const std::exception& e) {
    OutputVerbose(o, "Load exist slice exception: %s.\n", e.what());
    return INVALID_INDEX_FORMAT;
  }
  OutputVerbose(o, "Load exist slice success.\n");
  dumpSliceInfo();
  return SUCCESSED;
}

}  // namespace surge
