#include "tools/mirolan-backend/file_route.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "common/utils/md5.h"

namespace backend {

std::optional<std::filesystem::path> ResolveUnder(const std::filesystem::path& dir,
                                                  std::string_view relative) {
  if (relative.empty() || relative.front() == '/') return std::nullopt;
  if (relative.find('\\') != std::string_view::npos || relative.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::filesystem::path rel(relative);
  for (const auto& part : rel) {
    if (part == "..") return std::nullopt;
  }
  return dir / rel;
}

namespace {

// Digests of large component files are asked for on every component-info request; a file is
// read again only when its identity, size or modification time changed.
using FileStamp = std::tuple<dev_t, ino_t, off_t, int64_t, int64_t>;

std::optional<FileStamp> StampOf(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

std::mutex facts_mutex;
std::map<std::filesystem::path, std::pair<FileStamp, FileFacts>> facts_cache;  // facts_mutex

std::optional<FileFacts> ComputeFileFacts(const std::filesystem::path& file);

}  // namespace

std::optional<FileFacts> ReadFileFacts(const std::filesystem::path& file) {
  const std::optional<FileStamp> before = StampOf(file);
  if (before) {
    std::lock_guard lock(facts_mutex);
    auto it = facts_cache.find(file);
    if (it != facts_cache.end() && it->second.first == *before) return it->second.second;
  }
  std::optional<FileFacts> facts = ComputeFileFacts(file);
  // Kept only when the file did not change while it was read.
  if (facts && before && StampOf(file) == before) {
    std::lock_guard lock(facts_mutex);
    facts_cache[file] = {*before, *facts};
  }
  return facts;
}

namespace {

std::optional<FileFacts> ComputeFileFacts(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::error_code ec;
  if (!in || !std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  utils::Md5 md5;
  FileFacts facts;
  char buffer[1 << 16];
  while (in) {
    in.read(buffer, sizeof(buffer));
    const auto got = in.gcount();
    if (got <= 0) break;
    md5.Update(buffer, static_cast<size_t>(got));
    facts.size += static_cast<uint64_t>(got);
  }
  if (in.bad()) return std::nullopt;
  facts.md5 = utils::Md5::ToHexLower(md5.Final());
  return facts;
}

// Keeps one connection's sending at its rate: each piece waits until the bytes sent so far are
// due. Pieces are at most a tenth of a second's worth, so the stream stays even.
class Pace {
 public:
  explicit Pace(uint64_t bytes_per_second) : rate_(bytes_per_second) {}

  // How many bytes (at most `most`) to send now, after waiting for them to be due.
  size_t Next(size_t most) {
    if (rate_ == 0) return most;
    const auto now = std::chrono::steady_clock::now();
    if (sent_ == 0) start_ = now;
    const auto due = start_ + std::chrono::microseconds(sent_ * 1000000 / rate_);
    if (due > now) std::this_thread::sleep_for(due - now);
    const size_t piece =
        static_cast<size_t>(std::clamp<uint64_t>(rate_ / 10, 1, static_cast<uint64_t>(most)));
    sent_ += piece;
    return piece;
  }

 private:
  uint64_t rate_;
  uint64_t sent_ = 0;
  std::chrono::steady_clock::time_point start_;
};

// The library dresses every reply to a request for several ranges as multipart/byteranges, even
// one that applies none (416, or an empty file sent whole). Handlers see the request as const,
// but it is the server's own mutable object, so the ranges the reply ignores are dropped.
void IgnoreRanges(const httplib::Request& request) {
  const_cast<httplib::Request&>(request).ranges.clear();
}

}  // namespace

std::string FileOfRequest(const httplib::Request& request) {
  return request.path.substr(std::string_view(kFilesPrefix).size());
}

void ServeFile(const std::filesystem::path& dir, const httplib::Request& request,
               httplib::Response& response, uint64_t bytes_per_second) {
  const std::string relative = FileOfRequest(request);
  const auto file = ResolveUnder(dir, relative);
  std::error_code ec;
  if (!file || !std::filesystem::is_regular_file(*file, ec)) {
    response.status = 404;
    response.set_content("not found", "text/plain");
    return;
  }
  const uint64_t size = std::filesystem::file_size(*file, ec);
  if (ec) {
    response.status = 500;
    return;
  }
  auto stream = std::make_shared<std::ifstream>(*file, std::ios::binary);
  if (!*stream) {
    response.status = 500;
    return;
  }
  response.set_header("Accept-Ranges", "bytes");
  // The server library cuts the requested ranges out of the provider below and answers 206,
  // but it does not check them against the size: refuse what it would get wrong.
  for (const auto& [first, last] : request.ranges) {
    const auto file_size = static_cast<ssize_t>(size);
    const bool suffix = first == -1 && last > 0;
    const bool span = first >= 0 && first < file_size &&
                      (last == -1 || (last >= first && last < file_size));
    if (!suffix && !span) {
      response.status = 416;
      response.set_header("Content-Range", "bytes */" + std::to_string(size));
      IgnoreRanges(request);
      return;
    }
  }
  if (size == 0) {
    // The library sends an empty provider with neither a length nor chunks, so the client would
    // wait for a close that never comes; an empty body carries "Content-Length: 0". A suffix
    // range is the one kind an empty file satisfies, yet it has no bytes a Content-Range could
    // name, so it gets the whole (empty) file with 200.
    response.status = 200;
    response.set_content(std::string(), "application/octet-stream");
    IgnoreRanges(request);
    return;
  }
  response.set_content_provider(
      static_cast<size_t>(size), "application/octet-stream",
      [stream, pace = Pace(bytes_per_second)](size_t offset, size_t length,
                                              httplib::DataSink& sink) mutable {
        char buffer[1 << 16];
        stream->clear();
        stream->seekg(static_cast<std::streamoff>(offset));
        while (length > 0) {
          const size_t chunk = std::min(length, pace.Next(sizeof(buffer)));
          stream->read(buffer, static_cast<std::streamsize>(chunk));
          const auto got = static_cast<size_t>(stream->gcount());
          if (got == 0) return false;
          if (!sink.write(buffer, got)) return false;
          length -= got;
        }
        return true;
      });
}

}  // namespace backend
