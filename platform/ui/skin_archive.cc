/*
 * Reads entries from the in-memory skin zip and turns image names into file URIs that GTK can
 * load. Current keeps one SkinArchive and rebuilds it whenever PaintManager's zip pointer or size
 * changes, which also empties the image cache. Read opens the archive afresh from the buffer on
 * every call. ImageUri copies an entry into a memfd once and caches its /proc URI. StyleSheet
 * rewrites skin.css's url("img/...") references through ImageUri.
 */
#include "platform/ui/skin_archive.h"

#include <sys/mman.h>
#include <unistd.h>
#include <zip.h>

#include <glib.h>

#include <map>
#include <memory>
#include <regex>

#include "platform/base/file_contents.h"
#include "platform/ui/ui.h"

namespace ui {
namespace {

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// One memory file per image, kept open for the process: GTK may load an image again whenever a
// style changes, and the /proc path lives only as long as the descriptor.
std::map<std::string, std::string>& ImageFiles() {
  // Keyed by entry name; each value is the URI of that entry's memory file.
  static std::map<std::string, std::string> files;
  return files;
}

std::string FileUri(const std::string& path) {
  std::unique_ptr<char, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr),
                                               &g_free);
  // When g_filename_to_uri fails, the result is an empty string.
  return uri ? std::string(uri.get()) : std::string();
}

}  // namespace

SkinArchive::SkinArchive(const void* data, size_t size) : data_(data), size_(size) {}

SkinArchive* SkinArchive::Current() {
  static std::unique_ptr<SkinArchive> current;
  const void* data = PaintManager::resource_zip();
  const size_t size = PaintManager::resource_zip_size();
  if (data == nullptr || size == 0) return nullptr;
  if (!current || current->data_ != data || current->size_ != size) {
    current.reset(new SkinArchive(data, size));
    ImageFiles().clear();  // descriptors of a replaced skin stay open: GTK may still use them
  }
  return current.get();
}

std::optional<std::string> SkinArchive::Read(std::string_view name) const {
  zip_error_t error;
  zip_error_init(&error);
  // The buffer is not freed by libzip (the free flag is 0), since the bytes belong to the caller.
  zip_source_t* source = zip_source_buffer_create(data_, size_, 0, &error);
  if (source == nullptr) {
    zip_error_fini(&error);
    return std::nullopt;
  }
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  zip_error_fini(&error);
  // When opening fails the source is still ours to free; once it opens, the archive owns it.
  if (!archive) {
    zip_source_free(source);
    return std::nullopt;
  }
  const std::string entry(name);
  zip_stat_t stat;
  zip_stat_init(&stat);
  // The entry's size must be known so that the string can be allocated before reading.
  if (zip_stat(archive.get(), entry.c_str(), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
    return std::nullopt;
  }
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen(archive.get(), entry.c_str(), 0));
  if (!file) return std::nullopt;
  std::string bytes(stat.size, '\0');
  zip_uint64_t done = 0;
  // zip_fread may return fewer bytes than asked, so this loops; a zero or negative return discards
  // what was read.
  while (done < stat.size) {
    const zip_int64_t n = zip_fread(file.get(), bytes.data() + done, stat.size - done);
    if (n <= 0) return std::nullopt;
    done += static_cast<zip_uint64_t>(n);
  }
  return bytes;
}

std::string SkinArchive::ImageUri(std::string_view name) {
  if (name.empty()) return {};
  // Absolute paths skip both the archive and the cache.
  if (name.front() == '/') return FileUri(std::string(name));
  const std::string key(name);
  auto found = ImageFiles().find(key);
  if (found != ImageFiles().end()) return found->second;
  const std::optional<std::string> bytes = Read(name);
  if (!bytes) return {};
  // Never closed on purpose (see ImageFiles); close-on-exec keeps it from children.
  const int fd = ::memfd_create("mirolan-skin-image", MFD_CLOEXEC);
  if (fd < 0) return {};
  // If the write fails the descriptor is closed and nothing is cached, so a later call tries
  // again.
  if (platform::WriteAll(fd, *bytes) != 0) {
    ::close(fd);
    return {};
  }
  std::string uri = FileUri("/proc/self/fd/" + std::to_string(fd));
  ImageFiles().emplace(key, uri);
  return uri;
}

std::string SkinArchive::StyleSheet() {
  const std::optional<std::string> css = Read("skin.css");
  if (!css) return {};
  // Only double-quoted url("img/...") forms are matched, with optional spaces inside the
  // parentheses; all other text passes through unchanged.
  static const std::regex url(R"re(url\(\s*"(img/[^"]+)"\s*\))re");
  std::string out;
  auto begin = std::sregex_iterator(css->begin(), css->end(), url);
  size_t last = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    const std::smatch& match = *it;
    // This copies the text between the previous match and this one. For example, a
    // url("img/x.png") b yields "a ", then the replaced url, and the tail adds " b".
    out.append(*css, last, static_cast<size_t>(match.position(0)) - last);
    const std::string uri = ImageUri(match[1].str());
    // An image the skin lacks draws nothing rather than making the whole sheet fail.
    out += uri.empty() ? std::string("none") : "url(\"" + uri + "\")";
    last = static_cast<size_t>(match.position(0) + match.length(0));
  }
  out.append(*css, last, std::string::npos);
  return out;
}

}  // namespace ui
